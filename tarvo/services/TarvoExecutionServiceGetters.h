// The getters that fill the builder's slots of the image, stepping,
// disassembling and semihosting services: each creates its service with the instance on
// first use.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/services/TarvoInstanceBuilder.h"
#include "tarvo/services/TarvoInstanceDisassembler.h"
#include "tarvo/services/TarvoInstanceImage.h"
#include "tarvo/services/TarvoInstanceSemihosting.h"
#include "tarvo/services/TarvoInstanceStep.h"

namespace tarvo::r0main {

PYX_EXPORT TarvoInstanceImage& getImageService(TarvoInstanceBuilder& builder);
PYX_EXPORT TarvoInstanceImage_Callback& getImageCallbackService(TarvoInstanceBuilder& builder);
PYX_EXPORT TarvoInstanceStep& getStepService(TarvoInstanceBuilder& builder);
PYX_EXPORT TarvoInstanceDisassembler& getDisassemblerService(TarvoInstanceBuilder& builder);
// With the builder's event service, made first when there is none.
PYX_EXPORT TarvoInstanceSemihosting& getSemihostingService(TarvoInstanceBuilder& builder);

} // namespace tarvo::r0main
