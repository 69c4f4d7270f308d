// Built by the layout test with debug information, for gdb's view of the record.
#include "interfaces/xoba/XOBABroker.h"

mdlapi::XOBASimulationInfo_t probe;

int main() { return static_cast<int>(probe.id); }
