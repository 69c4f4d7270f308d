// The log state that a XOBA call logger shares with the callback and
// disassembler loggers it creates: one non-recursive mutex, the generator,
// the switches, the call window and the lookup tables. Shared ownership keeps
// it alive for as long as any of those loggers can still be called.
#pragma once

#include "debug/xoba/logger/XOBALoggerFilter.h"
#include "debug/xoba/logger/XOBALoggerXmlGen.h"
#include "foundation/env/Mutex.h"

#include <map>
#include <memory>
#include <string>
#include <type_traits>

namespace XOBA2Logger {

struct XOBALoggerState {
    explicit XOBALoggerState(const std::string& prefix);
    ~XOBALoggerState();
    XOBALoggerState(const XOBALoggerState&) = delete;
    XOBALoggerState& operator=(const XOBALoggerState&) = delete;

    // Callers hold mutex.
    bool isCallInRange(uint32_t callNumber) const;

    vq::Mutex mutex;
    std::shared_ptr<XOBA2LoggerXmlGenRun> generator;
    bool methodFlags[kMethodCount];
    bool callbackFlags[kCallbackCount];
    bool disassemblerFlags[kDisassemblerCount];
    bool enabled = false;
    uint32_t fromCallNo = 0;
    uint32_t toCallNo = 0;
    std::map<uint32_t, std::string> registerNames;
    std::map<uint32_t, std::string> memSpaceNames;
    std::map<uint32_t, CacheGeometry> cacheInfos;
};

// Holds the state's mutex for a block.
class StateLock {
public:
    explicit StateLock(XOBALoggerState& s) : m_(&s.mutex) { vq::mutex_lock(m_); }
    ~StateLock() { vq::mutex_unlock(m_); }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    vq::Mutex* m_;
};

// Cuts a logged name at its direction tag: "execMode[in]" gives "execMode",
// the name of the value in the block written before the call.
inline std::string plainName(const char* name)
{
    const char* bracket = name;
    while (*bracket && *bracket != '[')
        ++bracket;
    return std::string(name, static_cast<size_t>(bracket - name));
}

// One logged call: the call element is begun under the lock, the "in_params"
// block written when the switch, the window and `enabled` allow it, the lock
// released around fwd(), and the results written after it.
//   params(false) writes the values before the call, params(true) after it;
//   after(r) writes what follows the parameters ("return");
//   onReturn(r) runs under the lock before the call is resumed, whatever the
//   switches say.
// An exception from fwd() passes on untouched, without the lock: the call's
// element stays open with its closing line as the file's trailer, and the
// next call closes it and marks it interrupted (closeLogFile closes it when
// no call follows), so the file stays well-formed.
template <class Params, class Fwd, class After, class OnReturn>
auto loggedCall(XOBALoggerState& s, const std::string& callName, const bool& flag, uint64_t disassemblerAddress,
                bool hasParams, Params&& params, Fwd&& fwd, After&& after, OnReturn&& onReturn) -> decltype(fwd())
{
    uint32_t n = 0;
    {
        StateLock lock(s);
        XOBA2LoggerXmlGenRun& g = *s.generator;
        g.enterCall(callName);
        g.incrementCallNumber();
        g.beginCall(callName, disassemblerAddress);
        n = g.getCallNumber();
        if (hasParams && flag && s.isCallInRange(n) && s.enabled) {
            g.writeTag("in_params", true, true);
            params(false);
            g.writeTag("in_params", false, true);
        }
        g.writeTrailer(false, callName);
    }
    auto finish = [&](const auto& result) {
        StateLock lock(s);
        XOBA2LoggerXmlGenRun& g = *s.generator;
        onReturn(result);
        const std::string name = g.resumeCall(n, callName);
        if (flag && s.isCallInRange(n)) {
            params(true);
            after(result);
        }
        g.writeTag(name, false, true);
        g.writeTrailer(true, "");
    };
    using R = decltype(fwd());
    if constexpr (std::is_void_v<R>) {
        fwd();
        finish(0);
    } else {
        std::remove_cv_t<R> r = fwd();
        finish(r);
        return r;
    }
}

struct NoReturnHook {
    template <class R>
    void operator()(const R&) const
    {}
};

} // namespace XOBA2Logger
