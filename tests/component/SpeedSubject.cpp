// An accumulator behind the Counter interface.
#include "SpeedSubject.h"

namespace conntest {

Counter::~Counter() = default;

namespace {
class Accumulator : public Counter {
public:
    unsigned step(unsigned x) override { return total += x; }
    unsigned total = 0;
};
} // namespace

Counter* makeAccumulator() { return new Accumulator(); }

} // namespace conntest
