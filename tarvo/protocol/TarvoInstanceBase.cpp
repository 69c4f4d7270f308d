// The shared part of an instance: construction and sending.
#include "tarvo/protocol/TarvoInstanceBase.h"

namespace tarvo::r0main {

TarvoInstanceBase::TarvoInstanceBase(const std::string& loggerName)
    : functionDecoder(&logger, this), throwingCallHandle{&callContext, true}, nonThrowingCallHandle{&callContext,
                                                                                                    false},
      callHandle(&throwingCallHandle), logger(loggerName)
{}

bool TarvoInstanceBase::sendMessage(const uint64_t* message)
{
    TarvoInterface* send = callContext.sendInterface.load();
    if (!send)
        return false;
    send->tarvoHandleMessage(message);
    return true;
}

} // namespace tarvo::r0main
