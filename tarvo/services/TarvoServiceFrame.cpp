// Answers and proxy calls shared by the instance services.
#include "tarvo/services/TarvoServiceFrame.h"

#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/protocol/TarvoCallContext.h"

namespace tarvo::r0main::services {

namespace {
constexpr U64JsonMemberName kInstId = U64JsonMemberName::make("instId");
constexpr U64JsonMemberName kName = U64JsonMemberName::make("name");
} // namespace

void fail(TarvoErrorCode code, const std::string& text) { throw TarvoErrorExceptionString(code, text, {}); }

void sendResult(TarvoInstance& instance, TarvoReceivedRequest& request)
{
    request.finishResponse();
    instance.functionDecoder.sendResponse(request, request.response.begin);
}

void sendNull(TarvoInstance& instance, TarvoReceivedRequest& request)
{
    instance.functionDecoder.sendResponse(request, request.nullResponse());
}

void callGlobal(TarvoInstance& instance, const char* method, const std::string& name)
{
    TarvoCallRequest request;
    request.beginRequest(method, 0);
    {
        auto params = request.params();
        params.member(kInstId, uint64_t{0});
        params.member(kName, name);
    }
    instance.nonThrowingCallHandle.call(request);
}

} // namespace tarvo::r0main::services
