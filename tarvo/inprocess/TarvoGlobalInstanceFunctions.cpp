// The global functions of instance 0: their table, the registry, execution
// and logging handlers, and the calls they make to every instance.
#include "tarvo/inprocess/TarvoGlobalInstance.h"

#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/events/TarvoQueuedBytes.h"
#include "tarvo/inprocess/TarvoGlobalInstanceNames.h"
#include "tarvo/protocol/TarvoKeptTexts.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/records/TarvoMemberReaders.h"

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <vector>

namespace tarvo::r0main {

namespace {

std::mutex& registrarMutex()
{
    static std::mutex m;
    return m;
}

std::vector<TarvoGlobalFunctionRegistrar>& registrarList()
{
    static std::vector<TarvoGlobalFunctionRegistrar> list;
    return list;
}

// A copy, so a registrar may itself add one without deadlock.
std::vector<TarvoGlobalFunctionRegistrar> globalFunctionRegistrars()
{
    std::lock_guard<std::mutex> lock(registrarMutex());
    return registrarList();
}

constexpr N kUniquify = N::make("uniquify");
constexpr N kPrefix = N::make("prefix");
constexpr N kGetProperties = N::make("getProperties");
constexpr N kEnable = N::make("enable");
constexpr N kInstanceSet = N::make("instanceSet");
constexpr N kEnabledSet = N::make("enabledSet");
constexpr N kDisabledSet = N::make("disabledSet");
constexpr N kPath = N::make("path");
constexpr N kMessage = N::make("message");
constexpr N kSeverityLevel = N::make("severityLevel");

std::string info(const char* description, const char* args, const char* errors, const char* retvalType)
{
    return std::string("{\"description\":\"") + description + "\",\"args\":{" + args + "},\"errors\":[" + errors +
        "],\"retval\":{\"description\":\"See description.\",\"type\":\"" + retvalType + "\"}}";
}

const char* const kInstIdArg =
    R"("instId":{"description":"Opaque number uniquely identifying the global instance (0).","type":"NumberU64"})";

template <class F>
void withArgument(const N& name, F&& f)
{
    tarvo_with_argument_rule(name, std::forward<F>(f));
}

void readOptionalString(TarvoReceivedRequest& request, const N& name, std::string& out)
{
    if (tarvo_find_argument(request, name))
        withArgument(name, [&] { request.reader.readString(out); });
}

// Whole name elements only.
bool matchesPrefix(const std::string& name, const std::string& prefix)
{
    if (prefix.empty() || name == prefix)
        return true;
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 && name[prefix.size()] == '.';
}

// The answer of the list functions: the instances' records in one array.
void finishInstanceList(TarvoReceivedRequest& request, const std::vector<InstanceInfo>& infos)
{
    TarvoU64JsonWriter& w = tarvo::impl::beginResultResponse(request);
    {
        auto array = w.beginArray();
        for (const InstanceInfo& info : infos) {
            tarvo::impl::writeInstanceInfo(w, info);
            array.element();
        }
    }
    request.finishResponse();
}

} // namespace

void addGlobalFunctionRegistrar(TarvoGlobalFunctionRegistrar registrar)
{
    if (!registrar)
        return;
    std::lock_guard<std::mutex> lock(registrarMutex());
    auto& list = registrarList();
    if (std::find(list.begin(), list.end(), registrar) == list.end())
        list.push_back(registrar);
}

void TarvoGlobalInstance::registerGlobalFunctions()
{
    const std::string cls = kGlobalFunctionClassName;
    auto& d = instance.functionDecoder;
    const std::string idArg = kInstIdArg;
    d.registerFunction(
        this, "instanceRegistry_registerInstance", &TarvoGlobalInstance::instanceRegistry_registerInstance,
        info("Registers a new instance and assigns its instance id. Names are dot-separated hierarchies whose first "
             "level is component, client or framework.",
             (idArg +
              R"(,"instName":{"description":"Name of the instance.","type":"String"},"channelId":)"
              R"({"description":"Channel of the caller.","optional":true,"type":"NumberU64"},"uniquify":)"
              R"({"description":"Append a suffix when the name exists.","optional":true,"defval":false,)"
              R"("type":"Boolean"})")
                 .c_str(),
             R"("E_invalid_instName","E_instance_already_registered")", "InstanceInfo"),
        cls);
    d.registerFunction(
        this, "instanceRegistry_unregisterInstance", &TarvoGlobalInstance::instanceRegistry_unregisterInstance,
        info("Unregisters an instance.",
             (idArg + R"(,"aInstId":{"description":"Instance to unregister.","type":"NumberU64"})").c_str(),
             R"("E_unknown_instance_id")", "Null"),
        cls);
    d.registerFunction(this, "instanceRegistry_getList", &TarvoGlobalInstance::instanceRegistry_getList,
                       info("Lists the instances whose name is the prefix or lies below it.",
                            (idArg +
                             R"(,"prefix":{"description":"Name prefix.","optional":true,"type":"String"},)"
                             R"("getProperties":{"description":"Also return the properties.","optional":true,)"
                             R"("type":"Boolean"})")
                                .c_str(),
                            "", "InstanceInfo[]"),
                       cls);
    d.registerFunction(this, "instanceRegistry_getInstanceInfoByInstId",
                       &TarvoGlobalInstance::instanceRegistry_getInstanceInfoByInstId,
                       info("Name for an instance id.",
                            (idArg + R"(,"aInstId":{"description":"Instance id.","type":"NumberU64"})").c_str(),
                            R"("E_unknown_instance_id")", "InstanceInfo"),
                       cls);
    d.registerFunction(this, "instanceRegistry_getInstanceInfoByName",
                       &TarvoGlobalInstance::instanceRegistry_getInstanceInfoByName,
                       info("Instance id for a name.",
                            (idArg + R"(,"instName":{"description":"Instance name.","type":"String"})").c_str(),
                            R"("E_unknown_instance_name")", "InstanceInfo"),
                       cls);
    d.registerFunction(
        this, "perInstanceExecution_setStateAll", &TarvoGlobalInstance::perInstanceExecution_setStateAll,
        info("Enables or disables execution of the instances in the set and sets all other instances that support "
             "per-instance execution to the opposite state.",
             (idArg +
              R"(,"enable":{"description":"New state of the set.","type":"Boolean"},"instanceSet":)"
              R"({"description":"Instance ids.","type":"NumberU64[]"})")
                 .c_str(),
             R"("E_unknown_instance_id")", "Null"),
        cls);
    d.registerFunction(
        this, "perInstanceExecution_getStateAll", &TarvoGlobalInstance::perInstanceExecution_getStateAll,
        info("Execution state of all instances that support per-instance execution.", idArg.c_str(), "", "Object"),
        cls);
    d.registerFunction(this, "plugin_load", &TarvoGlobalInstance::plugin_load,
                       info("Loads a plugin library and returns the instances it registered.",
                            (idArg + R"(,"path":{"description":"Path of the library.","type":"String"})").c_str(),
                            R"("E_error_loading_plugin")", "InstanceInfo[]"),
                       cls, TarvoFunctionReach::hostOnly);
    d.registerFunction(this, "logger_logMessage", &TarvoGlobalInstance::logger_logMessage,
                       info("Emits a log message with a severity level, one of DEBUG, INFO, WARNING, ERROR, "
                            "FATAL_ERROR.",
                            (idArg +
                             R"(,"message":{"description":"Text.","type":"String"},"severityLevel":)"
                             R"({"description":"Severity.","type":"String"})")
                                .c_str(),
                            R"("E_unsupported_argument_value","E_internal_error")", "Null"),
                       cls);
    for (auto registrar : globalFunctionRegistrars())
        registrar(*this);
}

// ---- global functions

void TarvoGlobalInstance::instanceRegistry_registerInstance(TarvoReceivedRequest& request)
{
    std::string name;
    bool uniquify = false;
    uint64_t channelId = kNone;
    tarvo::impl::readMandatoryStringArgument(request, kInstName, name);
    tarvo::impl::readOptionalBoolArgument(request, kUniquify, uniquify);
    tarvo::impl::readMandatoryU64Argument(request, kChannelId, channelId);
    if (!request.isNotification())
        takeInFlight(request.requestId(), nullptr);
    const auto entry = channelRegistry.tryFind(channelId);
    if (!entry) {
        // A channel that went away after sending is no error: its peer left.
        if (!channelRegistry.isHeld(channelId))
            tarvo_log_error(logger, "instanceRegistry_registerInstance(): channelId is not a valid channel\n");
        else if (logFlags.load())
            tarvo_log_info(logger, "instanceRegistry_registerInstance(): the channel went away\n");
        return;
    }
    TarvoInterface* channelInterface = entry->getInterface();
    const std::string requested = name;
    try {
        // A name is kept as long as its instance: a peer's is bounded, or
        // names of any size would take the host's memory, and every list of
        // the instances would cost every client their size.
        if (entry->connectionInfo != "local")
            checkKeptText(name, E_invalid_instName, "instName");
        InstanceInfo result;
        result.instId = registerInstanceAndGenerateEvent(name, channelId, uniquify, channelInterface);
        result.instName = name;
        tarvo::impl::writeInstanceInfo(tarvo::impl::beginResultResponse(request), result);
        request.finishResponse();
    } catch (const TarvoErrorException& e) {
        const std::string text = e.errorCode == E_instance_already_registered
            ? "instance \"" + requested + "\" already registered and uniquify=false"
            : e.errorCode == E_invalid_instName ? e.getMessage()
                                                 : std::string("failed to add instance");
        request.errorResponse(e.errorCode, text, {});
    }
    // A notification is answered too, with request id 0, as every served one is.
    if (logFlags.load())
        tarvo_log_write(logger, request.response.begin);
    channelInterface->tarvoHandleMessage(request.response.begin);
}

void TarvoGlobalInstance::instanceRegistry_unregisterInstance(TarvoReceivedRequest& request)
{
    uint64_t aInstId = kNone;
    tarvo::impl::readMandatoryU64Argument(request, kAInstId, aInstId);
    // The record's own channel entry, held while the answer goes out: the
    // channel may go away meanwhile, and then the answer goes nowhere.
    std::shared_ptr<tarvo::impl::TarvoChannelRegistry::ChannelEntry> responder;
    bool selfResponder = false;
    // Unregistering instance 1 does not ask it for the time.
    const uint64_t time = aInstId == 1 ? 0 : getSimulationTicks();
    PreparedEvents prepared;
    // The id is not handed out again before the "removed" events went out:
    // an event for the former holder in the meantime finds no new one.
    struct Hold {
        TarvoGlobalInstance& gi;
        uint64_t id;
        bool held = false;
        ~Hold()
        {
            if (!held)
                return;
            gi.registry.unhold(id);
            gi.releaseIdIfUnused(id);
        }
    } hold{*this, aInstId};
    const auto answer = [&](const uint64_t* response) {
        if (!selfResponder)
            routeResponse(response);
        else if (responder)
            responder->getInterface()->tarvoHandleMessage(response);
    };
    {
        std::unique_lock<std::recursive_mutex> lock(registryMutex);
        InstanceRecord record;
        if (!readRecord(aInstId, record)) {
            lock.unlock();
            if (!request.isNotification())
                routeResponse(request.errorResponse(
                    E_unknown_instance_id, "instance with this id is not registered in the instance registry", {}));
            return;
        }
        if (!request.isNotification() && (request.requestId() >> 32) == aInstId) {
            selfResponder = true;
            responder = liveChannelOf(record);
            // Its response goes straight to the channel, not through routing.
            takeInFlight(request.requestId(), nullptr);
        }
        try {
            registry.hold(aInstId);
            hold.held = true;
            unregisterInstanceAndGenerateEvent(aInstId, time, prepared);
        } catch (const TarvoErrorException& e) {
            lock.unlock();
            if (!request.isNotification())
                answer(request.errorResponse(e.errorCode, "failed to unregister instance", {}));
            return;
        }
    }
    // The "removed" events go out before the answer. A failure on the way,
    // handing over the answer included, is answered as a failed
    // unregistration (the instance is gone all the same).
    try {
        deliverPrepared(prepared);
        if (!request.isNotification())
            answer(tarvo::impl::makeVoidResponse(request));
    } catch (const TarvoErrorException& e) {
        if (!request.isNotification())
            answer(request.errorResponse(e.errorCode, "failed to unregister instance", {}));
    }
}

void TarvoGlobalInstance::instanceRegistry_getList(TarvoReceivedRequest& request)
{
    std::string prefix;
    bool getProperties = false;
    readOptionalString(request, kPrefix, prefix);
    tarvo::impl::readOptionalBoolArgument(request, kGetProperties, getProperties);
    if (!getProperties) {
        answerList(request, prefix, false);
        return;
    }
    runOnCallWorker(request, [this, prefix](TarvoReceivedRequest& r) { answerList(r, prefix, true); });
}

void TarvoGlobalInstance::answerList(TarvoReceivedRequest& request, const std::string& prefix, bool getProperties)
{
    std::vector<InstanceInfo> infos;
    {
        std::lock_guard<std::recursive_mutex> lock(registryMutex);
        for (const auto& [id, r] :
             registry.select([&prefix](const InstanceRecord& r) { return matchesPrefix(r.instName, prefix); })) {
            InstanceInfo info;
            info.instId = id;
            info.instName = r.instName;
            info.connectionInfo = r.connectionInfo;
            infos.push_back(std::move(info));
        }
    }
    if (getProperties) {
        std::vector<std::unique_ptr<TarvoCallRequest>> calls;
        for (const InstanceInfo& info : infos) {
            calls.push_back(std::make_unique<TarvoCallRequest>());
            calls.back()->beginRequest("instance_getProperties", info.instId);
        }
        callInstances(calls);
        for (size_t i = 0; i < infos.size(); ++i) {
            InstanceInfo& info = infos[i];
            TarvoCallRequest& call = *calls[i];
            try {
                decodeResponse(call);
                if (call.errorCode == E_ok) {
                    TarvoU64JsonReader reader(call.resultBegin, call.resultEnd);
                    reader.readObjectIntoMap(info.properties);
                    continue;
                }
                info.properties.clear();
                info.properties["error"] = TarvoValue::makeString(callErrorText(call));
            } catch (const TarvoErrorException& e) {
                info.properties.clear();
                info.properties["error"] = TarvoValue::makeString(e.what());
            }
        }
    }
    finishInstanceList(request, infos);
    if (!request.isNotification())
        routeResponse(request.response.begin);
}

void TarvoGlobalInstance::instanceRegistry_getInstanceInfoByInstId(TarvoReceivedRequest& request)
{
    uint64_t aInstId = kNone;
    tarvo::impl::readMandatoryU64Argument(request, kAInstId, aInstId);
    std::lock_guard<std::recursive_mutex> lock(registryMutex);
    InstanceRecord record;
    if (!readRecord(aInstId, record)) {
        if (!request.isNotification())
            routeResponse(request.errorResponse(
                E_unknown_instance_id, "instance with this id is not registered in the instance registry", {}));
        return;
    }
    InstanceInfo info;
    info.instId = aInstId;
    info.instName = record.instName;
    tarvo::impl::writeInstanceInfo(tarvo::impl::beginResultResponse(request), info);
    request.finishResponse();
    if (!request.isNotification())
        routeResponse(request.response.begin);
}

void TarvoGlobalInstance::instanceRegistry_getInstanceInfoByName(TarvoReceivedRequest& request)
{
    std::string name;
    tarvo::impl::readMandatoryStringArgument(request, kInstName, name);
    std::lock_guard<std::recursive_mutex> lock(registryMutex);
    const uint64_t id = registry.idOf(name);
    if (id == kNone) {
        if (!request.isNotification())
            routeResponse(request.errorResponse(
                E_unknown_instance_name, "instance with this name is not registered in the instance registry", {}));
        return;
    }
    InstanceInfo info;
    info.instId = id;
    info.instName = name;
    tarvo::impl::writeInstanceInfo(tarvo::impl::beginResultResponse(request), info);
    request.finishResponse();
    if (!request.isNotification())
        routeResponse(request.response.begin);
}

void TarvoGlobalInstance::perInstanceExecution_setStateAll(TarvoReceivedRequest& request)
{
    std::vector<uint64_t> set;
    bool enable = false;
    withArgument(kInstanceSet, [&] { tarvo_seek_argument(request, kInstanceSet).readU64Array(set); });
    withArgument(kEnable, [&] { tarvo_seek_argument(request, kEnable).readBool(enable); });
    // The ids are taken under the lock; the calls are made without it, so
    // that no instance is waited for with the registry locked.
    std::vector<uint64_t> ids;
    {
        std::lock_guard<std::recursive_mutex> lock(registryMutex);
        ids = getInstanceIds();
    }
    for (uint64_t id : set)
        if (!std::binary_search(ids.begin(), ids.end(), id)) {
            if (!request.isNotification())
                routeResponse(
                    request.errorResponse(E_unknown_instance_id, "Found an unknown instance id in instanceSet", {}));
            return;
        }
    runOnCallWorker(request,
                    [this, ids, set, enable](TarvoReceivedRequest& r) { answerSetStateAll(r, ids, set, enable); });
}

void TarvoGlobalInstance::answerSetStateAll(TarvoReceivedRequest& request, const std::vector<uint64_t>& ids,
                                            const std::vector<uint64_t>& set, bool enable)
{
    std::vector<std::unique_ptr<TarvoCallRequest>> calls;
    for (uint64_t id : ids) {
        const bool inSet = std::find(set.begin(), set.end(), id) != set.end();
        calls.push_back(std::make_unique<TarvoCallRequest>());
        calls.back()->beginRequest("perInstanceExecution_setState", id);
        calls.back()->params().member(kEnable, inSet ? enable : !enable);
    }
    // Instances without per-instance execution, or that do not answer in
    // time, are skipped.
    callInstances(calls);
    if (!request.isNotification())
        routeResponse(tarvo::impl::makeVoidResponse(request));
}

void TarvoGlobalInstance::perInstanceExecution_getStateAll(TarvoReceivedRequest& request)
{
    runOnCallWorker(request, [this](TarvoReceivedRequest& r) { answerGetStateAll(r); });
}

void TarvoGlobalInstance::answerGetStateAll(TarvoReceivedRequest& request)
{
    std::vector<uint64_t> ids;
    {
        std::lock_guard<std::recursive_mutex> lock(registryMutex);
        ids = getInstanceIds();
    }
    std::vector<std::unique_ptr<TarvoCallRequest>> calls;
    for (uint64_t id : ids) {
        calls.push_back(std::make_unique<TarvoCallRequest>());
        calls.back()->beginRequest("perInstanceExecution_getState", id);
    }
    callInstances(calls);
    std::vector<uint64_t> enabled;
    std::vector<uint64_t> disabled;
    for (size_t i = 0; i < ids.size(); ++i) {
        TarvoCallRequest& call = *calls[i];
        try {
            decodeResponse(call);
            if (call.errorCode != E_ok)
                continue; // left out of both sets
            // Every member is read as a Boolean: an answer with a member of
            // another type leaves the instance out of both sets.
            TarvoU64JsonReader reader(call.resultBegin, call.resultEnd);
            std::map<std::string, TarvoValue> members;
            reader.readObjectIntoMap(members);
            const bool allBoolean = std::all_of(members.begin(), members.end(),
                                                [](const auto& m) { return m.second.type == U64JSON_BOOLEAN; });
            if (!allBoolean)
                continue;
            const auto enable = members.find("enable");
            const bool on = enable != members.end() && enable->second.number != 0;
            (on ? enabled : disabled).push_back(ids[i]);
        } catch (const TarvoErrorException&) {
            // Left out of both sets.
        }
    }
    TarvoU64JsonWriter& w = tarvo::impl::beginResultResponse(request);
    {
        auto result = w.beginObject();
        for (const auto* set : {&enabled, &disabled}) {
            w.putMemberName(set == &enabled ? kEnabledSet : kDisabledSet);
            auto array = w.beginArray();
            for (uint64_t id : *set) {
                w.putU64(id);
                array.element();
            }
            array.end();
            result.countMember();
        }
    }
    request.finishResponse();
    if (!request.isNotification())
        routeResponse(request.response.begin);
}

// ---- calls to several instances

// The calls of setStateAll and getStateAll to the instances are not made
// one by one on the delivering thread under the registry mutex: they go to
// the call worker from every delivering thread, are sent at
// once and waited for together within one time-out of the global instance's
// own calls (60 s), and no registry lock is held meanwhile: one instance that
// does not answer would otherwise stop the simulation thread (or the
// transport's events thread, the only reader of a TCP peer's answer) for 60 s
// per instance, and every registration and lookup with it.
void TarvoGlobalInstance::runOnCallWorker(TarvoReceivedRequest& request,
                                          std::function<void(TarvoReceivedRequest&)> body)
{
    if (callWorker.onWorkerThread()) {
        body(request);
        return;
    }
    const uint64_t words = TarvoU64JsonReader::valueSize(request.messageWords);
    auto copy = std::make_shared<std::vector<uint64_t>>(request.messageWords, request.messageWords + words);
    // The waiting job counts against the channel that sent it, as a queued message would.
    auto charge = std::make_shared<TarvoQueuedCharge>(words * sizeof(uint64_t));
    const bool posted = callWorker.post([this, copy, charge, body = std::move(body)] {
        TarvoReceivedRequest again(copy->data());
        try {
            body(again);
        } catch (const TarvoErrorException& e) {
            if (!again.isNotification())
                routeResponse(again.errorResponse(e.errorCode, e.getMessage(), e.getData()));
            else
                tarvo_log_error(logger, "%s failed: %s\n", again.method.c_str(), e.what());
        } catch (const std::exception& e) {
            if (!again.isNotification())
                routeResponse(again.errorResponse(E_internal_error, std::string("Internal error: ") + e.what(), {}));
        }
    });
    if (!posted)
        throw TarvoErrorExceptionString(E_not_connected, "The global instance is shutting down", {});
}

void TarvoGlobalInstance::callInstances(const std::vector<std::unique_ptr<TarvoCallRequest>>& calls)
{
    callEach(instance.callContext, calls, instance.callContext.defaultTimeoutSeconds,
             // A late answer finds nothing in flight and is dropped with a log line.
             [this](uint64_t requestId) { takeInFlight(requestId, nullptr); });
}

std::string TarvoGlobalInstance::callErrorText(const TarvoCallRequest& call)
{
    const uint64_t* m = call.message.begin;
    const uint64_t target = call.message.size() >= 3 ? m[2] : 0;
    const TarvoLogger& log = instance.logger;
    return TarvoErrorExceptionRequest(call, log.name, tarvo_log_instance_name(log, target)).what();
}

void TarvoGlobalInstance::plugin_load(TarvoReceivedRequest& request)
{
    const uint64_t* response = nullptr;
    try {
        std::string path;
        tarvo::impl::readMandatoryStringArgument(request, kPath, path);
        loadPlugin(path);
        const std::string connection = "plugin:" + path;
        std::vector<InstanceInfo> infos;
        {
            std::lock_guard<std::recursive_mutex> lock(registryMutex);
            for (const auto& [id, r] :
                 registry.select([&connection](const InstanceRecord& r) { return r.connectionInfo == connection; })) {
                InstanceInfo info;
                info.instId = id;
                info.instName = r.instName;
                info.connectionInfo = connection;
                infos.push_back(std::move(info));
            }
        }
        finishInstanceList(request, infos);
        response = request.response.begin;
    } catch (const TarvoErrorException& e) {
        response = request.errorResponse(e.errorCode, e.getMessage(), {});
    } catch (const std::exception&) {
        response = request.errorResponse(E_internal_error, "Error loading plugin", {});
    }
    if (!request.isNotification())
        routeResponse(response);
}

void TarvoGlobalInstance::logger_logMessage(TarvoReceivedRequest& request)
{
    std::string message;
    std::string severity;
    tarvo::impl::readMandatoryStringArgument(request, kMessage, message);
    tarvo::impl::readMandatoryStringArgument(request, kSeverityLevel, severity);
    static const char* const kLevels[] = {"DEBUG", "INFO", "WARNING", "ERROR", "FATAL_ERROR"};
    const bool known =
        std::any_of(std::begin(kLevels), std::end(kLevels), [&](const char* level) { return severity == level; });
    const uint64_t* response = nullptr;
    if (!known) {
        response = request.errorResponse(E_unsupported_argument_value,
                                         "Unsupported severity level value. Must be one of \"DEBUG\", \"INFO\", "
                                         "\"WARNING\", \"ERROR\", \"FATAL_ERROR\".",
                                         {});
    } else {
        LogHandler handler;
        {
            std::lock_guard<std::recursive_mutex> lock(registryMutex);
            handler = logHandler;
        }
        if (!handler) {
            response = request.errorResponse(E_internal_error, "Failed to log message", {});
        } else {
            const TarvoErrorCode code = handler(message, severity);
            response = code != E_ok ? request.errorResponse(code, "Failed to log message", {})
                                    : tarvo::impl::makeVoidResponse(request);
        }
    }
    if (!request.isNotification())
        routeResponse(response);
}

} // namespace tarvo::r0main
