// Lookups of the simulation phases' names and descriptions.
#include "tarvo/protocol/TarvoSimPhase.h"

namespace tarvo::r0main {

const char* tarvoSimPhaseName(uint32_t phase)
{
    return phase <= TARVO_SIM_PHASE_NUM ? kTarvoSimPhaseTexts[phase].name : "Invalid simulation phase";
}

const char* tarvoSimPhaseDescription(uint32_t phase)
{
    return phase <= TARVO_SIM_PHASE_NUM ? kTarvoSimPhaseTexts[phase].description : "Invalid simulation phase";
}

} // namespace tarvo::r0main
