// Default bodies of the scheduler interface: each paired time operation in terms of the other.
#include "component/scheduler/SchedulerInterface.h"

#include "component/scheduler/TimeConversion.h"

#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace vq::v1_scheduler {

SchedulerObject::~SchedulerObject() = default;
SchedulerThread::~SchedulerThread() = default;
SchedulerCallback::~SchedulerCallback() = default;

void SchedulerInterfaceForComponents::reserved19() {}
void SchedulerInterfaceForComponents::reserved20() {}
void SchedulerInterfaceForComponents::reserved21() {}
bool SchedulerInterfaceForComponents::addCallback(SchedulerCallback*) { return false; }
bool SchedulerInterfaceForComponents::removeCallback(SchedulerCallback*) { return false; }

using S = SchedulerInterfaceForComponents;

namespace {

// A scheduler that keeps every default body: its virtual table tells which
// functions an actual scheduler overrides.
class DefaultsOnly final : public S {
public:
    SchedulerThread* createThread(const char*, SchedulerRunnable*) override { return nullptr; }
    mdlapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
};

const S& defaultsOnly()
{
    static const DefaultsOnly d;
    return d;
}

// The function a virtual member pointer reaches on s (Itanium C++ ABI: a
// virtual member pointer holds 1 + the byte offset of its table slot).
template <class Pmf>
const void* slotOf(const S* s, Pmf pmf)
{
    struct Rep {
        uintptr_t ptr;
        ptrdiff_t adj;
    } rep;
    static_assert(sizeof(Pmf) == sizeof(Rep));
    std::memcpy(&rep, &pmf, sizeof rep);
    const auto* object = reinterpret_cast<const char*>(s) + rep.adj;
    const void* const* table;
    std::memcpy(&table, object, sizeof table);
    return table[(rep.ptr - 1) / sizeof(void*)];
}

template <class Pmf>
bool overrides(const S* s, Pmf pmf)
{
    return slotOf(s, pmf) != slotOf(&defaultsOnly(), pmf);
}

// A pair whose two default bodies would call each other without end: unchecked,
// the defaults would recurse until the stack overflows; a std::logic_error
// naming the pair reaches the caller instead.
template <class PmfA, class PmfB>
void requireOneForm(const S* s, PmfA a, PmfB b, const char* pair)
{
    if (!overrides(s, a) && !overrides(s, b))
        throw std::logic_error(std::string("vq.SchedulerInterfaceForComponents: the scheduler implements neither "
                                           "form of '") +
                               pair + "'");
}

using TickSetter = void (S::*)(uint64_t);
using CountSetter = void (S::*)(uint64_t, FrequencySource*);
using TickGetter = uint64_t (S::*)(Tag<unsigned long>*);
using SecondsGetter = double (S::*)();

double tickFrequency(S* s) { return s->keepsDefaultTick() ? 1e12 : 1.0 / s->getSecondsPerTick(); }

// The global frequency source of one pair at the given tick rate. One
// source per pair, made by the first scheduler to call the pair's tick form
// and never updated, would hand a second scheduler of another resolution
// the first one's rate, and it would convert the ticks wrongly. Each pair
// keeps one source per tick rate, so each scheduler's own resolution
// decides; the sources live until process exit, since a scheduler may keep
// the pointer it was handed.
S::GlobalFrequencySource* sourceAt(double hz, std::mutex& lock, std::map<double, S::GlobalFrequencySource>& sources)
{
    const std::lock_guard<std::mutex> hold(lock);
    return &sources.try_emplace(hz, hz).first->second;
}

uint64_t countToTicks(S* s, uint64_t count, FrequencySource* source)
{
    if (!source)
        return 0;
    const double f = source->getFrequency();
    if (!(f > 0))
        return 0;
    return vq::toWholeCount((static_cast<double>(count) / f) / s->getSecondsPerTick());
}

} // namespace

bool S::keepsDefaultTick() const { return !overrides(this, &S::getSecondsPerTick); }

// ---- global frequency source

const char* S::GlobalFrequencySource::getName() { return "vq.GlobalFrequencySource"; }
S::GlobalFrequencySource::~GlobalFrequencySource() = default;
void S::GlobalFrequencySource::reserved1() {}
void S::GlobalFrequencySource::reserved2() {}
double S::GlobalFrequencySource::getFrequency() { return frequency; }
double S::GlobalFrequencySource::reserved4() { return getFrequency(); }
const char* S::GlobalFrequencySource::reserved5() { return ""; }
void S::GlobalFrequencySource::reserved6() {}

// ---- paired defaults

#define PYX_TICK_SETTER_DEFAULTS(op)                                                                                   \
    void S::op(uint64_t ticks)                                                                                         \
    {                                                                                                                  \
        requireOneForm(this, static_cast<TickSetter>(&S::op), static_cast<CountSetter>(&S::op), #op);                  \
        static std::mutex lock;                                                                                        \
        static std::map<double, GlobalFrequencySource> sources;                                                        \
        op(ticks, sourceAt(tickFrequency(this), lock, sources));                                                       \
    }                                                                                                                  \
    void S::op(uint64_t count, FrequencySource* source)                                                                \
    {                                                                                                                  \
        requireOneForm(this, static_cast<TickSetter>(&S::op), static_cast<CountSetter>(&S::op), #op);                  \
        op(countToTicks(this, count, source));                                                                         \
    }

#define PYX_GETTER_DEFAULTS(op)                                                                                        \
    uint64_t S::op(Tag<unsigned long>*)                                                                                \
    {                                                                                                                  \
        requireOneForm(this, static_cast<TickGetter>(&S::op), static_cast<SecondsGetter>(&S::op), #op);                \
        return vq::toWholeCount(op() / getSecondsPerTick());                                                           \
    }                                                                                                                  \
    double S::op()                                                                                                     \
    {                                                                                                                  \
        requireOneForm(this, static_cast<TickGetter>(&S::op), static_cast<SecondsGetter>(&S::op), #op);                \
        return static_cast<double>(op(static_cast<Tag<unsigned long>*>(nullptr))) * getSecondsPerTick();               \
    }

PYX_TICK_SETTER_DEFAULTS(wait)
PYX_TICK_SETTER_DEFAULTS(setGlobalQuantum)
PYX_TICK_SETTER_DEFAULTS(setMinSyncLatency)
PYX_TICK_SETTER_DEFAULTS(requestSync)
PYX_GETTER_DEFAULTS(getGlobalQuantum)
PYX_GETTER_DEFAULTS(getMinSyncLatency)
PYX_GETTER_DEFAULTS(getCurrentSimulatedTime)

#undef PYX_TICK_SETTER_DEFAULTS
#undef PYX_GETTER_DEFAULTS

double S::getSecondsPerTick() { return 1e-12; }

} // namespace vq::v1_scheduler
