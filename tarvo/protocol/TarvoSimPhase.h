// The simulation phases, in the order they come, with their names and
// descriptions: the one list that the engine and the simulation service share.
#pragma once

#include "interfaces/Export.h"

#include <cstdint>

namespace tarvo::r0main {

enum TarvoSimPhase : uint32_t {
    TARVO_SIM_PHASE_INITIAL_PLUGIN_LOADING_COMPLETE = 0,
    TARVO_SIM_PHASE_INSTANTIATE_ENTER = 1,
    TARVO_SIM_PHASE_INSTANTIATE = 2,
    TARVO_SIM_PHASE_INSTANTIATE_LEAVE = 3,
    TARVO_SIM_PHASE_INIT_ENTER = 4,
    TARVO_SIM_PHASE_INIT = 5,
    TARVO_SIM_PHASE_INIT_LEAVE = 6,
    TARVO_SIM_PHASE_BEFORE_END_OF_ELABORATION = 7,
    TARVO_SIM_PHASE_END_OF_ELABORATION = 8,
    TARVO_SIM_PHASE_INITIAL_RESET_ENTER = 9,
    TARVO_SIM_PHASE_INITIAL_RESET = 10,
    TARVO_SIM_PHASE_INITIAL_RESET_LEAVE = 11,
    TARVO_SIM_PHASE_START_OF_SIMULATION = 12,
    TARVO_SIM_PHASE_RESET_ENTER = 13,
    TARVO_SIM_PHASE_RESET = 14,
    TARVO_SIM_PHASE_RESET_LEAVE = 15,
    TARVO_SIM_PHASE_END_OF_SIMULATION = 16,
    TARVO_SIM_PHASE_TERMINATE_ENTER = 17,
    TARVO_SIM_PHASE_TERMINATE = 18,
    TARVO_SIM_PHASE_TERMINATE_LEAVE = 19,
    TARVO_SIM_PHASE_NUM = 20
};

// A phase's event-source name (its enumerator's spelling) and description.
struct TarvoSimPhaseText {
    TarvoSimPhase phase;
    const char* name;
    const char* description;
};

// One entry per value 0 to TARVO_SIM_PHASE_NUM, each at its own value; the
// name is the enumerator's own spelling.
#define TARVO_SIM_PHASE_TEXT(phase, description)                                                                       \
    TarvoSimPhaseText { phase, #phase, description }
inline constexpr TarvoSimPhaseText kTarvoSimPhaseTexts[TARVO_SIM_PHASE_NUM + 1] = {
    TARVO_SIM_PHASE_TEXT(
        TARVO_SIM_PHASE_INITIAL_PLUGIN_LOADING_COMPLETE,
        "Reached once, after all plug-ins are loaded at start-up: the first point at which plug-ins can see each other "
        "(plug-ins may still be loaded and unloaded later)."),
    TARVO_SIM_PHASE_TEXT(TARVO_SIM_PHASE_INSTANTIATE_ENTER,
                         "Reached before instantiation; no component instance exists yet."),
    TARVO_SIM_PHASE_TEXT(TARVO_SIM_PHASE_INSTANTIATE, "Reached during the instantiation of the component instances."),
    TARVO_SIM_PHASE_TEXT(TARVO_SIM_PHASE_INSTANTIATE_LEAVE,
                         "Reached after all instances are created and usually connected; none is initialised."),
    TARVO_SIM_PHASE_TEXT(TARVO_SIM_PHASE_INIT_ENTER, "Reached before init() of all components; connections exist."),
    TARVO_SIM_PHASE_TEXT(TARVO_SIM_PHASE_INIT, "Reached during the init() phase of the components."),
    TARVO_SIM_PHASE_TEXT(
        TARVO_SIM_PHASE_INIT_LEAVE,
        "Reached after init() of all components: the earliest point at which all event sources can be discovered."),
    TARVO_SIM_PHASE_TEXT(
        TARVO_SIM_PHASE_BEFORE_END_OF_ELABORATION,
        "Reached after TARVO_SIM_PHASE_INIT_LEAVE; under SystemC always in before_end_of_elaboration(), and reached "
        "outside SystemC too."),
    TARVO_SIM_PHASE_TEXT(
        TARVO_SIM_PHASE_END_OF_ELABORATION,
        "Reached after TARVO_SIM_PHASE_BEFORE_END_OF_ELABORATION; under SystemC always in end_of_elaboration(), and "
        "reached outside SystemC too."),
    TARVO_SIM_PHASE_TEXT(TARVO_SIM_PHASE_INITIAL_RESET_ENTER, "Reached before the first reset() of the components."),
    TARVO_SIM_PHASE_TEXT(TARVO_SIM_PHASE_INITIAL_RESET, "Reached during the very first reset(), once after init()."),
    TARVO_SIM_PHASE_TEXT(TARVO_SIM_PHASE_INITIAL_RESET_LEAVE,
                         "Reached after the first reset(); the simulation counts as instantiated from here on."),
    TARVO_SIM_PHASE_TEXT(
        TARVO_SIM_PHASE_START_OF_SIMULATION,
        "Reached after TARVO_SIM_PHASE_INITIAL_RESET_LEAVE; under SystemC always in start_of_simulation(), and "
        "reached outside SystemC too."),
    TARVO_SIM_PHASE_TEXT(TARVO_SIM_PHASE_RESET_ENTER, "Reached before every later simulation reset."),
    TARVO_SIM_PHASE_TEXT(TARVO_SIM_PHASE_RESET,
                         "Reached during every simulation reset (not hardware reset) except the first, which is "
                         "TARVO_SIM_PHASE_INITIAL_RESET."),
    TARVO_SIM_PHASE_TEXT(TARVO_SIM_PHASE_RESET_LEAVE, "Reached after every later simulation reset."),
    TARVO_SIM_PHASE_TEXT(
        TARVO_SIM_PHASE_END_OF_SIMULATION,
        "Reached before TARVO_SIM_PHASE_TERMINATE_ENTER; under SystemC always in end_of_simulation(), and reached "
        "outside SystemC too."),
    TARVO_SIM_PHASE_TEXT(TARVO_SIM_PHASE_TERMINATE_ENTER,
                         "Reached before terminate(): the last safe access to other components."),
    TARVO_SIM_PHASE_TEXT(TARVO_SIM_PHASE_TERMINATE, "Reached during terminate() of the components."),
    TARVO_SIM_PHASE_TEXT(TARVO_SIM_PHASE_TERMINATE_LEAVE,
                         "Reached after terminate(); other components may already be gone."),
    TARVO_SIM_PHASE_TEXT(TARVO_SIM_PHASE_NUM, "Not a phase: the number of phases."),
};
#undef TARVO_SIM_PHASE_TEXT

constexpr bool tarvoSimPhaseTextsInPlace()
{
    for (uint32_t i = 0; i <= TARVO_SIM_PHASE_NUM; ++i)
        if (kTarvoSimPhaseTexts[i].phase != i)
            return false;
    return true;
}
static_assert(tarvoSimPhaseTextsInPlace(), "every phase's text sits at its value");

// "Invalid simulation phase" for values above TARVO_SIM_PHASE_NUM.
PYX_EXPORT const char* tarvoSimPhaseName(uint32_t phase);
PYX_EXPORT const char* tarvoSimPhaseDescription(uint32_t phase);

} // namespace tarvo::r0main
