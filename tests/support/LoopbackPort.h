// A port on 127.0.0.1 for a test server.
#pragma once

#include <cstdint>

namespace pyxtest {

// A loopback port that was free a moment ago (bound and released again); 0 if none.
uint32_t freeLoopbackPort();

} // namespace pyxtest
