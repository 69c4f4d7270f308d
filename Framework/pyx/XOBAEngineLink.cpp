// The process-wide link to the simulation engine.
#include "Framework/pyx/XOBAEngineLink.h"

#include <atomic>

namespace pyx {

namespace {
std::atomic<XOBAEngineLink*> g_engine{nullptr};
}

void setXOBAEngineLink(XOBAEngineLink* engine) { g_engine.store(engine); }

XOBAEngineLink* getXOBAEngineLink() { return g_engine.load(); }

} // namespace pyx
