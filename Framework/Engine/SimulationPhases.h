// The simulation phases that the engine announces, as the engine spells them:
// the one enum of the Tarvo simulation service, named in namespace pyx.
#pragma once

#include "tarvo/protocol/TarvoSimPhase.h"

namespace pyx {

using tarvo::r0main::TarvoSimPhase;
using enum tarvo::r0main::TarvoSimPhase;

} // namespace pyx
