// The log state that a XOBA call logger shares with the callback and
// disassembler loggers it creates: one non-recursive mutex, the generator,
// the switches, the call window and the lookup tables. Shared ownership keeps
// it alive for as long as any of those loggers can still be called.
#pragma once

#include "debug/xoba/logger/XOBALoggerFilter.h"
#include "debug/xoba/logger/XOBALoggerXmlGen.h"
#include "foundation/env/Mutex.h"

#include <exception>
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
// released around fwd(), and the results written after it. A throwing fwd()
// still closes the call element, so the file stays well-formed.
//   params(false) writes the values before the call, params(true) after it;
//   after(r) writes what follows the parameters ("return");
//   onReturn(r) runs under the lock before the call is resumed, whatever the
//   switches say.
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
    auto finish = [&](auto* result) {
        StateLock lock(s);
        XOBA2LoggerXmlGenRun& g = *s.generator;
        if (result)
            onReturn(*result);
        const std::string name = g.resumeCall(n, callName);
        if (result && flag && s.isCallInRange(n)) {
            params(true);
            after(*result);
        }
        g.writeTag(name, false, true);
        if (!result)
            g.writeComment("Call " + std::to_string(n) + " (\"" + callName + "\") ended by an exception");
        g.writeTrailer(true, "");
    };
    using R = decltype(fwd());
    if constexpr (std::is_void_v<R>) {
        try {
            fwd();
        } catch (...) {
            finish(static_cast<const int*>(nullptr));
            throw;
        }
        const int none = 0;
        finish(&none);
    } else {
        std::remove_cv_t<R> r{};
        try {
            r = fwd();
        } catch (...) {
            finish(static_cast<const std::remove_cv_t<R>*>(nullptr));
            throw;
        }
        finish(&r);
        return r;
    }
}

struct NoReturnHook {
    template <class R>
    void operator()(const R&) const
    {}
};

} // namespace XOBA2Logger
