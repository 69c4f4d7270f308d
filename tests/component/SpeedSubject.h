// The member function that the speed test calls, defined in its own unit so
// that neither call can be inlined or devirtualised.
#pragma once

namespace conntest {

class Counter {
public:
    virtual ~Counter();
    virtual unsigned step(unsigned x) = 0;
};

// A Counter whose dynamic type the caller's unit cannot see.
Counter* makeAccumulator();

} // namespace conntest
