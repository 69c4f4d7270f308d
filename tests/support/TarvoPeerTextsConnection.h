// A connection that passes everything on to the real one but takes every
// caller for one peer with a text account of its own, so that in-process
// test clients are charged for the texts they make a service keep as a
// client over a connection is.
#pragma once

#include "tarvo/protocol/TarvoConnectionInterface.h"

#include <memory>
#include <string>

namespace pyxtest {

class TarvoPeerTextsConnection : public tarvo::r0main::TarvoConnectionInterface {
public:
    explicit TarvoPeerTextsConnection(tarvo::r0main::TarvoConnectionInterface& real) : real(real) {}

    uint64_t registerChannel(tarvo::r0main::TarvoInterface* receiver, const std::string& info) override
    {
        return real.registerChannel(receiver, info);
    }
    void unregisterChannel(uint64_t channelId) override { real.unregisterChannel(channelId); }
    tarvo::r0main::TarvoErrorCode processAsyncMessages(bool waitForMessage) override
    {
        return real.processAsyncMessages(waitForMessage);
    }
    tarvo::r0main::TarvoInterface* getTarvoInterface() override { return real.getTarvoInterface(); }
    bool mayAddressCallback(uint64_t caller, uint64_t callback) override
    {
        return real.mayAddressCallback(caller, callback);
    }
    tarvo::r0main::TarvoTextPayer textPayerOf(uint64_t) override { return {true, account}; }
    void setTarvoProxyInterface(tarvo::r0main::TarvoProxyInterface* proxy) override
    {
        real.setTarvoProxyInterface(proxy);
    }

    const std::shared_ptr<tarvo::r0main::TarvoTextAccount> account =
        std::make_shared<tarvo::r0main::TarvoTextAccount>();

private:
    tarvo::r0main::TarvoConnectionInterface& real;
};

} // namespace pyxtest
