// The plug-in contexts of the global instance: their records, the checks of
// what they send, their channels and the C functions handed to them.
#include "tarvo/inprocess/TarvoGlobalInstance.h"

#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/inprocess/TarvoGlobalInstanceNames.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/records/TarvoMemberReaders.h"

#include <mutex>
#include <set>
#include <string>

namespace tarvo::r0main {

namespace {

constexpr N kTargetInstId = N::make("targetInstId");

// Live plug-in contexts, so that a stale or made-up pointer is refused.
// Never destroyed: global instances in static storage outlive any order.
std::mutex& contextMutex()
{
    static auto* m = new std::mutex;
    return *m;
}
std::set<const void*>& liveContexts()
{
    static auto* s = new std::set<const void*>;
    return *s;
}
bool isLiveContext(const void* context)
{
    std::lock_guard<std::mutex> lock(contextMutex());
    return liveContexts().count(context) != 0;
}

} // namespace

// ---- plug-in records

TarvoPluginRecord::TarvoPluginRecord(std::string pluginPath, TarvoGlobalInstance* globalInstance)
    : path(std::move(pluginPath)), owner(globalInstance)
{
    functions.zero = 0;
    functions.context = this;
    functions.registerChannel = &tarvo_c_registerChannel;
    functions.unregisterChannel = &tarvo_c_unregisterChannel;
    functions.handleMessage = &tarvo_c_handleMessage;
    functions.processAsyncMessages = &tarvo_c_processAsyncMessages;
    std::lock_guard<std::mutex> lock(contextMutex());
    liveContexts().insert(this);
}

TarvoPluginRecord::~TarvoPluginRecord()
{
    {
        std::lock_guard<std::mutex> lock(contextMutex());
        liveContexts().erase(this);
    }
    if (dso)
        tarvo_dso_close(dso);
}

bool TarvoGlobalInstance::ownedBy(uint64_t channelId, const TarvoPluginRecord* sender)
{
    const auto entry = channelRegistry.tryFind(channelId);
    return entry && entry->owner == sender;
}

bool TarvoGlobalInstance::instanceOwnedBy(uint64_t instId, const TarvoPluginRecord* sender)
{
    InstanceRecord record;
    if (!readRecord(instId, record))
        return false;
    const auto entry = liveChannelOf(record);
    return entry && entry->owner == sender;
}

// ---- messages from plug-in contexts

TarvoErrorCode TarvoGlobalInstance::checkPluginMessage(TarvoPluginRecord* sender, const uint64_t* message)
{
    const uint64_t size = message[0] & u64json::kLow48;
    if (size < 3)
        return E_malformatted_request;
    const unsigned kind = u64json::msb8(message[0]);
    if (kind == u64json::kResponseKind) {
        if (!takeInFlight(message[1], sender)) {
            tarvo_log_warning(logger,
                              "Refused a response with request id 0x%016llx that is not in flight on the "
                              "sender's channels\n",
                              static_cast<unsigned long long>(message[1]));
            return E_malformatted_response;
        }
        return E_ok;
    }
    if (kind != u64json::kRequestKind && kind != u64json::kNotificationKind)
        return E_malformatted_request;
    if (TarvoU64JsonReader::valueSize(message) != size)
        return E_malformatted_request;
    TarvoReceivedRequest request(message);
    const uint64_t caller = message[1] >> 32;
    const uint64_t target = message[2];
    const std::string& method = request.method;
    if (TarvoFunctionReachTable::reachOf(method) == TarvoFunctionReach::hostOnly) {
        tarvo_log_warning(logger, "Refused '%s' from a plugin channel\n", method.c_str());
        return E_function_not_supported_by_instance;
    }
    // A registration is checked the same whether or not a registered instance
    // of the party sends it; a sender other than none must be the party's own.
    if (target == 0 && method == "instanceRegistry_registerInstance" &&
        (caller != 0 || kind == u64json::kRequestKind)) {
        if (caller != 0 && !instanceOwnedBy(caller, sender)) {
            tarvo_log_warning(logger,
                              "Refused a request whose caller id %llu is not registered on the sender's channels\n",
                              static_cast<unsigned long long>(caller));
            return E_unknown_instance_id;
        }
        std::string name;
        uint64_t channelId = kNone;
        tarvo::impl::readMandatoryStringArgument(request, kInstName, name);
        tarvo::impl::readMandatoryU64Argument(request, kChannelId, channelId);
        if (!ownedBy(channelId, sender)) {
            tarvo_log_warning(logger, "Refused a registration over a channel of another party\n");
            return E_invalid_context;
        }
        if (tarvo::impl::isReservedInstanceName(name)) {
            tarvo_log_warning(logger, "Refused the reserved name '%s' from a plugin channel\n", name.c_str());
            return E_invalid_instName;
        }
        return E_ok;
    }
    if (!instanceOwnedBy(caller, sender)) {
        tarvo_log_warning(logger, "Refused a request whose caller id %llu is not registered on the sender's channels\n",
                          static_cast<unsigned long long>(caller));
        return E_unknown_instance_id;
    }
    if (method == "instance_registerProxyFunction") {
        uint64_t proxyTarget = caller;
        if (tarvo_read_optional_argument(request, kTargetInstId, proxyTarget) && proxyTarget != caller) {
            tarvo_log_warning(logger, "Refused a proxy function for another instance from a plugin channel\n");
            return E_unsupported_argument_value;
        }
    }
    if (target == 0 && method == "instanceRegistry_unregisterInstance") {
        uint64_t aInstId = kNone;
        tarvo::impl::readMandatoryU64Argument(request, kAInstId, aInstId);
        if (!instanceOwnedBy(aInstId, sender))
            return E_unknown_instance_id;
    }
    return E_ok;
}

TarvoErrorCode TarvoGlobalInstance::handleMessageFromPlugin(TarvoPluginRecord* sender, const uint64_t* message)
{
    if (u64json::msb4(message[0]) != u64json::kMessageMsb4)
        return E_malformatted_request;
    // A response's target is read before the check takes it out of the
    // in-flight set, which may let the target's id go to a new instance.
    const bool response =
        u64json::msb8(message[0]) == u64json::kResponseKind && (message[0] & u64json::kLow48) >= 3;
    InstanceRecord record;
    const bool known = response && readRecord(message[2], record);
    const auto entry = known ? liveChannelOf(record) : nullptr;
    const TarvoErrorCode refused = checkPluginMessage(sender, message);
    if (refused != E_ok)
        return refused;
    if (response) {
        if (!known) {
            if (!registry.hasLeft(message[2]))
                logUnknownTarget(message);
            return E_ok;
        }
        // The caller's channel went away: the answer is for nobody now.
        if (!entry)
            return E_ok;
        TarvoProxyInterface* proxy = currentProxy.load();
        if (logFlags.load())
            tarvo_log_write(logger, message);
        if (proxy == &defaultProxy) {
            entry->getInterface()->tarvoHandleMessage(message);
        } else {
            tarvo::impl::TarvoDeliveryEntryScope scope(entry);
            proxy->deliverMessage(entry->getInterface(), message[2], message);
        }
        return E_ok;
    }
    route(message);
    return E_ok;
}

TarvoErrorCode TarvoGlobalInstance::registerPluginChannel(TarvoPluginRecord* sender, const TarvoCChannelRecord* record,
                                                          uint64_t* channelId)
{
    auto entry = std::make_shared<tarvo::impl::TarvoChannelRegistry::TarvoCChannel>(record->handler, record->context,
                                                                                    "plugin:" + sender->path, sender);
    const uint64_t id = channelRegistry.add(std::move(entry));
    if (channelId)
        *channelId = id;
    return E_ok;
}

void TarvoGlobalInstance::unregisterPluginChannel(TarvoPluginRecord* sender, uint64_t channelId)
{
    if (!ownedBy(channelId, sender))
        throw TarvoErrorException(E_index_out_of_range);
    unregisterChannel(channelId);
}

// ---- plug-ins

TarvoPluginRecord* TarvoGlobalInstance::createPluginContext(const std::string& name)
{
    return plugins.createContext(name, this);
}

void TarvoGlobalInstance::loadPlugin(const std::string& path) { plugins.load(path, this); }

} // namespace tarvo::r0main

// ---- C functions for plug-ins: no exception crosses them

using tarvo::r0main::TarvoErrorException;
using tarvo::r0main::TarvoPluginRecord;

namespace {
template <class F>
int32_t guarded(F&& f)
{
    try {
        return static_cast<int32_t>(f());
    } catch (const TarvoErrorException& e) {
        return static_cast<int32_t>(e.errorCode);
    } catch (...) {
        return static_cast<int32_t>(tarvo::r0main::E_internal_error);
    }
}
} // namespace

int32_t tarvo_c_registerChannel(void* context, const tarvo::r0main::TarvoCChannelRecord* record, uint64_t* channelId)
{
    if (!record || !record->handler)
        return tarvo::r0main::E_unsupported_argument_value;
    if (!context || !tarvo::r0main::isLiveContext(context))
        return tarvo::r0main::E_invalid_context;
    return guarded([&] {
        auto* sender = static_cast<TarvoPluginRecord*>(context);
        return sender->owner->registerPluginChannel(sender, record, channelId);
    });
}

int32_t tarvo_c_unregisterChannel(void* context, uint64_t channelId)
{
    if (!context || !tarvo::r0main::isLiveContext(context))
        return tarvo::r0main::E_invalid_context;
    return guarded([&] {
        auto* sender = static_cast<TarvoPluginRecord*>(context);
        sender->owner->unregisterPluginChannel(sender, channelId);
        return tarvo::r0main::E_ok;
    });
}

int32_t tarvo_c_handleMessage(void* context, const uint64_t* message)
{
    if (!context || !tarvo::r0main::isLiveContext(context))
        return tarvo::r0main::E_invalid_context;
    if (!message || tarvo::r0main::u64json::msb4(message[0]) != tarvo::r0main::u64json::kMessageMsb4)
        return tarvo::r0main::E_malformatted_request;
    return guarded([&] {
        auto* sender = static_cast<TarvoPluginRecord*>(context);
        return sender->owner->handleMessageFromPlugin(sender, message);
    });
}

int32_t tarvo_c_processAsyncMessages(void* context, int32_t waitForMessage)
{
    if (!context || !tarvo::r0main::isLiveContext(context))
        return tarvo::r0main::E_invalid_context;
    return guarded([&] {
        auto* sender = static_cast<TarvoPluginRecord*>(context);
        return sender->owner->processAsyncMessages(waitForMessage != 0);
    });
}
