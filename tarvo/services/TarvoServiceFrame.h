// What the instance services share: the delegate through which a service
// calls its owner, the answers of a handler and proxying through instance 0.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/core/TarvoErrorCode.h"
#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/protocol/TarvoRequest.h"

#include <string>
#include <utility>

namespace tarvo::r0main {

class TarvoInstance;

// An owner object and a function that takes it first. The default ignores
// its arguments and answers E_not_implemented.
template <class... Args>
struct TarvoDelegate {
    using Function = TarvoErrorCode (*)(void*, Args...);

    static TarvoErrorCode notImplemented(void*, Args...) { return E_not_implemented; }

    TarvoErrorCode operator()(Args... args) const { return function(object, std::forward<Args>(args)...); }
    void set(void* owner, Function f)
    {
        object = owner;
        function = f ? f : &notImplemented;
    }
    bool isDefault() const { return function == &notImplemented; }

    void* object = nullptr;
    Function function = &notImplemented;
};

// The stub that calls Member on the owner: TarvoMemberStub<&Owner::f>::call.
template <auto Member>
struct TarvoMemberStub;

template <class T, class... A, TarvoErrorCode (T::*Member)(A...)>
struct TarvoMemberStub<Member> {
    static TarvoErrorCode call(void* owner, A... args)
    {
        return (static_cast<T*>(owner)->*Member)(std::forward<A>(args)...);
    }
};

namespace services {

// Ends the call with an error response of code and text (empty data); the
// dispatcher answers the exception.
[[noreturn]] PYX_EXPORT void fail(TarvoErrorCode code, const std::string& text);
// A non-zero delegate code ends the call with the function's failure text.
inline void check(TarvoErrorCode code, const char* failureText)
{
    if (code != E_ok)
        fail(code, failureText);
}
// Sends the response opened with request.beginResponse().
PYX_EXPORT void sendResult(TarvoInstance& instance, TarvoReceivedRequest& request);
PYX_EXPORT void sendNull(TarvoInstance& instance, TarvoReceivedRequest& request);
// Sends method (a proxy registration) to instance 0 with instId 0 and name;
// the outcome is not examined.
PYX_EXPORT void callGlobal(TarvoInstance& instance, const char* method, const std::string& name);

} // namespace services

} // namespace tarvo::r0main
