// Dispatch of requests to registered functions, the argument check and the
// built-in functions of every instance.
#include "tarvo/protocol/TarvoFunctionDecoder.h"

#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/protocol/TarvoInstanceBase.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/protocol/TarvoTextBridge.h"
#include "tarvo/records/TarvoMemberReaders.h"
#include "tarvo/text/TarvoMessageText.h"

#include <exception>
#include <memory>
#include <vector>

namespace tarvo::r0main {

namespace {

using N = U64JsonMemberName;
constexpr N kArgs = N::make("args");
constexpr N kPrefix = N::make("prefix");
constexpr N kFunctions = N::make("functions");
constexpr N kName = N::make("name");
constexpr N kTargetInstId = N::make("targetInstId");
constexpr N kDescription = N::make("description");
constexpr N kRetval = N::make("retval");

const char* const kCheckFunctionSupportInfo =
    R"({"description":"Checks whether a specific instance supports a specific set of functions and,)"
    R"( optionally, function arguments. If a Boolean result is not sufficient, use)"
    R"( instance_getFunctionInfo() to retrieve a list of all supported functions and their arguments. This)"
    R"( function does not return errors for unknown functions or arguments listed in)"
    R"( 'functions'.","args":{"functions":{"description":"List of function names with optional argument)"
    R"( list per function.","type":"FunctionSupportRequest[]"},"instId":{"description":"Opaque number)"
    R"( uniquely identifying the)"
    R"( instance.","type":"NumberU64"}},"errors":["E_unknown_instance_id"],"retval":{"description":"True:)"
    R"( Instance supports all functions and all their arguments that are specified in 'functions'. The)"
    R"( instance might support functions not specified in 'functions' and might also support more)"
    R"( arguments than are specified in 'functions'. False: Instance either does not support at least one)"
    R"( of the specified functions or it does not support at least one of the specified function)"
    R"( arguments.","type":"Boolean"}})";

const char* const kGetFunctionInfoInfo =
    R"({"description":"Returns a list of all functions supported by a specific instance and their meta)"
    R"( information, for example the description, the mandatory and optional arguments, and the type of)"
    R"( the return value.","args":{"instId":{"description":"Opaque number uniquely identifying the)"
    R"( instance to query. Specifying the value 0 queries the list of functions supported by the global)"
    R"( instance, for example)"
    R"( instanceRegistry_registerInstance().","type":"NumberU64"},"prefix":{"description":"Get)"
    R"( FunctionInfo only for functions whose name starts with 'prefix'. If this argument is missing or)"
    R"( empty, all supported functions are)"
    R"( returned.","optional":true,"type":"String"}},"errors":["E_unknown_instance_id"],"retval":{"descript)"
    R"(ion":"Object that maps function names onto FunctionInfo Objects. The map might be empty, for)"
    R"( example if 'prefix' does not match any function.","type":"Map[String]FunctionInfo"}})";

const char* const kRegisterProxyFunctionInfo =
    R"({"description":"Register a proxy function which transparently forwards all calls to a target)"
    R"( instance. This can be used to expose a function on a proxy instance while it is implemented in the)"
    R"( target instance. The main use case is to add global functions to the global instance and implement)"
    R"( them in another instance.\nThis function is an internal infrastructure function. Clients never)"
    R"( need to call it.\nCalling this function for an already registered function (proxy or normal)"
    R"( function) returns E_function_already_registered. The target instance must already be registered in)"
    R"( the global instance and the function must already be registered in the target instance before)"
    R"( calling this function.","args":{"instId":{"description":"Opaque number uniquely identifying the)"
    R"( proxy instance.","type":"NumberU64"},"name":{"description":"Name of the proxy function. If this)"
    R"( function is not supported by the target instance, E_unknown_function_name is)"
    R"( returned.","type":"String"},"targetInstId":{"description":"Calls to the proxy function are)"
    R"( transparently forwarded to this instance. If this is not a valid instance id,)"
    R"( E_unknown_instance_id is returned. If this is missing, the instance id in the request id is used)"
    R"( as the target)"
    R"( instance.","optional":true,"type":"NumberU64"}},"errors":["E_unknown_instance_id","E_unknown_functi)"
    R"(on_name","E_function_already_registered"],"retval":{"description":"Function has no return)"
    R"( value.","type":"Null"}})";

const char* const kUnregisterProxyFunctionInfo =
    R"({"description":"Unregister proxy function. This is the counterpart of)"
    R"( instance_registerProxyFunction(). This function is an internal infrastructure function. Clients)"
    R"( never need to call it.","args":{"instId":{"description":"Opaque number uniquely identifying the)"
    R"( proxy instance.","type":"NumberU64"},"name":{"description":"Name of the proxy function. If this)"
    R"( function was not registered as a proxy function, E_unknown_function_name is)"
    R"( returned.","type":"String"}},"errors":["E_unknown_instance_id","E_unknown_function_name"],"retval":)"
    R"({"description":"Function has no return value.","type":"Null"}})";

bool isContainer(const TarvoValue& v)
{
    return v.type == U64JSON_ARRAY || v.type == U64JSON_OBJECT || v.type == U64JSON_MESSAGE;
}

// The argument check reads the FunctionInfo as a container, and says so as
// the reader does.
void requireContainer(const TarvoValue& functionInfo)
{
    if (!isContainer(functionInfo))
        throw TarvoInternalError(
            "TarvoU64JsonReader::init(TarvoValue&) called for type other than array, object or message.");
}

// The member names of the FunctionInfo's "args"; hasArgs false without it.
std::vector<std::string> argumentNames(const TarvoValue& functionInfo, bool& hasArgs)
{
    TarvoU64JsonReader reader;
    reader.init(functionInfo);
    std::vector<std::string> names;
    TarvoU64JsonReader::ObjectReader info;
    reader.openObject(info);
    hasArgs = reader.seekMember(info, kArgs);
    if (!hasArgs)
        return names;
    TarvoU64JsonReader::ObjectReader args;
    reader.openObject(args);
    std::string name;
    while (reader.pos < args.objectEnd) {
        reader.readString(name, true);
        reader.skipValue();
        names.push_back(name);
    }
    return names;
}

// Walks every member and element, so that a value left incomplete by a
// syntax error (its headers are written on the way out) is refused.
void checkComplete(TarvoU64JsonReader& reader, unsigned depth)
{
    if (depth > 512)
        throw TarvoErrorU64JsonEncodingError("FunctionInfo nested too deeply.");
    if (reader.atEnd())
        throw TarvoErrorU64JsonEncodingError("Out of data.");
    const unsigned m8 = u64json::msb8(*reader.pos);
    if (m8 == 0xB0) {
        TarvoU64JsonReader::ObjectReader object;
        reader.openObject(object);
        std::string name;
        while (reader.pos < object.objectEnd) {
            reader.readString(name, true);
            checkComplete(reader, depth + 1);
        }
    } else if (m8 == 0xA0) {
        TarvoU64JsonReader::ArrayReader array;
        reader.openArray(array);
        while (reader.pos < array.arrayEnd)
            checkComplete(reader, depth + 1);
    } else {
        reader.skipValue();
    }
}

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    for (const std::string& n : names)
        if (n == name)
            return true;
    return false;
}

} // namespace

void readFunctionInfoMap(TarvoU64JsonReader& reader, std::map<std::string, FunctionInfo>& out)
{
    out.clear();
    TarvoU64JsonReader::ObjectReader map;
    reader.openObject(map);
    std::string key;
    while (reader.pos < map.objectEnd) {
        reader.readString(key, true);
        FunctionInfo& info = out[key];
        TarvoU64JsonReader::ObjectReader object;
        reader.openObject(object);
        tarvo_read_member(object, kDescription, info.description);
        if (!reader.seekMember(object, kArgs))
            throw TarvoErrorUnknownMember(kArgs);
        tarvo_with_member_context(kArgs, [&] {
            info.args.clear();
            TarvoU64JsonReader::ObjectReader args;
            reader.openObject(args);
            std::string argName;
            while (reader.pos < args.objectEnd) {
                reader.readString(argName, true);
                AttributeInfo arg;
                TarvoU64JsonReader::ObjectReader argObject;
                reader.openObject(argObject);
                readAttributeInfo(argObject, arg);
                argObject.close();
                info.args[argName] = std::move(arg);
            }
        });
        if (!reader.seekMember(object, kRetval))
            throw TarvoErrorUnknownMember(kRetval);
        tarvo_with_member_context(kRetval, [&] {
            TarvoU64JsonReader::ObjectReader retval;
            reader.openObject(retval);
            info.retval = AttributeInfo{};
            readAttributeInfo(retval, info.retval);
        });
    }
}

void writeFunctionInfo(TarvoU64JsonWriter& writer, const FunctionInfo& info)
{
    auto object = writer.beginObject();
    object.member(kDescription, info.description);
    writer.putMemberName(kArgs);
    writeAttributeMap(writer, info.args);
    object.countMember();
    writer.putMemberName(kRetval);
    writeAttributeInfo(writer, info.retval);
    object.countMember();
}

TarvoFunctionDecoder::TarvoFunctionDecoder(TarvoLogger* log, TarvoInstanceBase* ownerInstance)
    : logger(log), owner(ownerInstance)
{
    registerFunction(this, "instance_checkFunctionSupport", &TarvoFunctionDecoder::impl_instance_checkFunctionSupport,
                     kCheckFunctionSupportInfo, "TarvoFunctionDecoder");
    registerFunction(this, "instance_getFunctionInfo", &TarvoFunctionDecoder::impl_instance_getFunctionInfo,
                     kGetFunctionInfoInfo, "TarvoFunctionDecoder");
    registerFunction(this, "instance_registerProxyFunction", &TarvoFunctionDecoder::impl_instance_registerProxyFunction,
                     kRegisterProxyFunctionInfo, "TarvoFunctionDecoder");
    registerFunction(this, "instance_unregisterProxyFunction",
                     &TarvoFunctionDecoder::impl_instance_unregisterProxyFunction, kUnregisterProxyFunctionInfo,
                     "TarvoFunctionDecoder");
    checkUnsupportedArguments = tarvo_getenvU64("TARVO_CHECK_UNSUPPORTED_ARGUMENTS", 0) != 0;
}

TarvoFunctionDecoder::~TarvoFunctionDecoder()
{
    proxyFunctionTargets.clear();
    functionMap.clear();
}

void TarvoFunctionDecoder::throwAlreadyRegistered(const std::string& name)
{
    throw TarvoInternalError("TarvoFunctionDecoder::registerFunction(" + name + "): function is already registered");
}

void TarvoFunctionDecoder::insertEntry(const std::string& name, std::unique_ptr<FunctionMapEntry> entry,
                                       const std::string& functionInfoJson, const std::string& implementingClassName)
{
    TarvoU64JsonWriter words;
    try {
        textbridge::parseJson(functionInfoJson, words);
    } catch (const TarvoErrorException& e) {
        TarvoLogger classLogger(implementingClassName);
        tarvo_log_error(classLogger, "Error while parsing FunctionInfo JSON for function '%s':\n%s\n", name.c_str(),
                        e.what());
    }
    // Registration does not fail on a bad text. What a broken text leaves
    // is kept when it is one complete value; a value cut short (headers
    // written on the way out, members missing) could not be read back, so
    // the entry keeps an empty FunctionInfo instead. Such a registration is
    // taken all the same, for every caller: a refusal would end a
    // service's attachment half way, its later functions unregistered.
    bool complete = true;
    try {
        TarvoU64JsonReader check(words.begin, words.end);
        checkComplete(check, 0);
    } catch (const TarvoErrorException&) {
        complete = false;
    }
    if (complete) {
        entry->functionInfo = TarvoValue(words.begin, words.end);
    } else {
        TarvoU64JsonWriter empty;
        empty.beginObject();
        entry->functionInfo = TarvoValue(empty.begin, empty.end);
    }
    functionMap.emplace(name, std::move(entry));
}

void TarvoFunctionDecoder::logError(const std::string& text)
{
    if (logger)
        tarvo_log_error(*logger, text);
    else {
        TarvoLogger fallback("TarvoFunctionDecoder");
        tarvo_log_error(fallback, text);
    }
}

void TarvoFunctionDecoder::answerUnserved(const uint64_t* message, int32_t code, const std::string& text)
{
    // What would otherwise leave unanswered (see tarvoHandleMessage). Only a
    // request (not a notification) whose id word is there is answered.
    const uint64_t size = message[0] & u64json::kLow48;
    if (u64json::msb8(message[0]) != u64json::kRequestKind || size < 3 || !sendInterface) {
        logError("Dropped a message that could not be served: " + text + "\n");
        return;
    }
    const uint64_t id = message[1];
    TarvoU64JsonWriter response;
    response.putWord(u64json::kResponseTag);
    response.putWord(id);
    response.putWord(id >> 32);
    response.putWord(static_cast<uint64_t>(static_cast<int64_t>(code)));
    response.putString(text);
    response.begin[0] = u64json::kResponseTag | response.size();
    sendInterface->tarvoHandleMessage(response.begin);
}

void TarvoFunctionDecoder::holdUntilOpen()
{
    std::lock_guard<std::mutex> lock(heldMutex);
    settingUpThread = std::this_thread::get_id();
    opened.store(false, std::memory_order_release);
}

void TarvoFunctionDecoder::open(bool serve)
{
    for (;;) {
        std::vector<std::vector<uint64_t>> batch;
        {
            std::lock_guard<std::mutex> lock(heldMutex);
            if (held.empty()) {
                settingUpThread = std::thread::id();
                opened.store(true, std::memory_order_release);
                return;
            }
            batch.swap(held);
        }
        for (const std::vector<uint64_t>& message : batch) {
            if (serve) {
                tarvoHandleMessage(message.data());
                continue;
            }
            try {
                answerUnserved(message.data(), E_not_connected, "The instance was not set up.");
            } catch (...) {
                // Nobody is left to tell.
            }
        }
    }
}

bool TarvoFunctionDecoder::holdWhileSettingUp(const uint64_t* message)
{
    std::lock_guard<std::mutex> lock(heldMutex);
    if (opened.load(std::memory_order_relaxed) || settingUpThread == std::this_thread::get_id())
        return false;
    held.emplace_back(message, message + (message[0] & u64json::kLow48));
    return true;
}

void TarvoFunctionDecoder::tarvoHandleMessage(const uint64_t* message)
{
    const unsigned messageKind = u64json::msb8(message[0]);
    if ((messageKind == u64json::kRequestKind || messageKind == u64json::kNotificationKind) &&
        !opened.load(std::memory_order_acquire) && holdWhileSettingUp(message))
        return;
    // A response with nowhere to go is the owner's mistake and raises to
    // the deliverer. Every instance names its pending
    // set before it can be reached, so no transport reader ever sees it.
    if (!responseHandler && messageKind != u64json::kRequestKind && messageKind != u64json::kNotificationKind)
        tarvoHandleResponse(message);
    try {
        try {
            if (messageKind == u64json::kRequestKind || messageKind == u64json::kNotificationKind)
                tarvoHandleRequest(message);
            else
                tarvoHandleResponse(message);
        } catch (const TarvoErrorException& e) {
            answerUnserved(message, e.errorCode, e.getMessage());
        } catch (const std::exception& e) {
            answerUnserved(message, E_internal_error, std::string("Internal error: ") + e.what());
        } catch (...) {
            answerUnserved(message, E_internal_error, "Internal error: unknown exception");
        }
    } catch (...) {
        // The delivering thread sees no exception of a message it delivered.
        try {
            logError("Failed to answer a message that could not be served\n");
        } catch (...) {
        }
    }
}

void TarvoFunctionDecoder::tarvoHandleResponse(const uint64_t* message)
{
    if (!responseHandler)
        throw TarvoInternalError("TarvoFunctionDecoder::tarvoHandleResponse() called but no local response handler "
                                 "was set (forwardResponsesTo() was not called)");
    responseHandler->tarvoHandleMessage(message);
}

void TarvoFunctionDecoder::tarvoHandleRequest(const uint64_t* message)
{
    TarvoReceivedRequest request(message);
    try {
        const auto it = functionMap.find(request.method);
        if (it == functionMap.end())
            throw TarvoErrorExceptionString(
                E_function_not_supported_by_instance,
                "TarvoFunctionDecoder::tarvoHandleRequest(): Function '" + request.method +
                    "' not supported by instance instId=" + std::to_string(request.targetInstId()),
                {});
        if (checkUnsupportedArguments)
            checkArguments(message, it->second->functionInfo);
        it->second->call(request);
    } catch (const TarvoErrorException& e) {
        if (!request.isNotification() && sendInterface) {
            const uint64_t* response = request.errorResponse(e.errorCode, e.getMessage(), e.getData());
            sendInterface->tarvoHandleMessage(response);
        } else {
            logUnanswered(request, e);
        }
    }
}

// A notification that fails has no answer to carry its error: it is logged,
// a few times for each kind of error and sender, then only counted, with a
// short excerpt of the call. Logged whole each time, a peer's flood of bad
// notifications wrote four times what it sent.
void TarvoFunctionDecoder::logUnanswered(const TarvoReceivedRequest& request, const TarvoErrorException& e)
{
    constexpr uint64_t kRenderedWords = 8192;
    constexpr size_t kQuotedBytes = 512;
    TarvoLogger fallback("TarvoFunctionDecoder");
    TarvoLogger& log = logger ? *logger : fallback;
    const std::string kind =
        std::string("Caught exception in TarvoFunctionDecoder::tarvoHandleRequest(): ") + errorCodeName(e.errorCode);
    if (!unansweredLines.admit(log, kind, request.callerInstId()))
        return;
    const uint64_t size = TarvoU64JsonReader::valueSize(request.messageWords);
    std::string call;
    if (size > kRenderedWords) {
        call = "'" + request.method + "', " + std::to_string(size * 8) + " bytes";
    } else {
        try {
            call = textbridge::annotated(request.messageWords, size);
        } catch (const TarvoErrorException& renderError) {
            call = renderError.what();
        }
        if (call.size() > kQuotedBytes) {
            size_t n = kQuotedBytes;
            while (n > 0 && (static_cast<unsigned char>(call[n]) & 0xC0) == 0x80)
                --n;
            call = call.substr(0, n) + "... (" + std::to_string(call.size() - n) + " more bytes)";
        }
    }
    tarvo_log_error(log, std::string("Caught exception in TarvoFunctionDecoder::tarvoHandleRequest(): ") + e.what() +
                             "\nCall was: " + call + "\n");
}

void TarvoFunctionDecoder::checkArguments(const uint64_t* message, const TarvoValue& functionInfo)
{
    requireContainer(functionInfo);
    bool hasArgs = false;
    const std::vector<std::string> names = argumentNames(functionInfo, hasArgs);
    TarvoU64JsonReader reader(message, message + TarvoU64JsonReader::valueSize(message));
    RequestHeader header;
    readRequest(header, reader);
    std::string name;
    while (reader.pos < header.params.objectEnd) {
        reader.readString(name, true);
        reader.skipValue();
        if (name == "instId" || contains(names, name))
            continue;
        TarvoErrorUnknownMember e(name);
        e.errorCode = E_unsupported_argument_name;
        e.setMessage("Unsupported argument");
        throw e;
    }
}

void TarvoFunctionDecoder::sendResponse(const TarvoReceivedRequest& request, const uint64_t* response)
{
    (void)request;
    // A notification is answered too, its response carrying request id 0;
    // the handlers whose service says otherwise do not call this for one.
    if (!sendInterface)
        return;
    sendInterface->tarvoHandleMessage(response);
}

void TarvoFunctionDecoder::impl_instance_getFunctionInfo(TarvoReceivedRequest& request)
{
    std::string prefix;
    if (tarvo_find_argument(request, kPrefix))
        tarvo_with_argument_rule(kPrefix, [&] { request.reader.readString(prefix); });
    TarvoU64JsonWriter& w = request.beginResponse();
    {
        auto result = w.beginObject();
        for (auto it = functionMap.lower_bound(prefix); it != functionMap.end(); ++it) {
            if (it->first.compare(0, prefix.size(), prefix) != 0)
                break;
            w.putString(it->first);
            w.putValue(it->second->functionInfo);
            result.countMember();
        }
    }
    request.finishResponse();
    sendResponse(request, request.response.begin);
}

void TarvoFunctionDecoder::impl_instance_checkFunctionSupport(TarvoReceivedRequest& request)
{
    TarvoU64JsonReader& reader = tarvo_seek_argument(request, kFunctions);
    TarvoU64JsonReader::ArrayReader functions;
    tarvo_with_argument_rule(kFunctions, [&] { reader.openArray(functions); });
    bool result = true;
    for (uint64_t i = 0; result && reader.pos < functions.arrayEnd; ++i) {
        TarvoU64JsonReader::ObjectReader element;
        reader.openObject(element);
        std::string name;
        tarvo_read_member(element, kName, name);
        const auto it = functionMap.find(name);
        if (it == functionMap.end()) {
            result = false;
            break;
        }
        if (!reader.seekMember(element, kArgs))
            continue;
        const TarvoValue& info = it->second->functionInfo;
        requireContainer(info);
        bool hasArgs = false;
        const std::vector<std::string> known = argumentNames(info, hasArgs);
        if (!hasArgs)
            throw TarvoErrorUnknownMember(kArgs);
        TarvoU64JsonReader::ArrayReader args;
        reader.openArray(args);
        std::string arg;
        while (reader.pos < args.arrayEnd) {
            reader.readString(arg);
            if (!contains(known, arg)) {
                result = false;
                break;
            }
        }
    }
    TarvoU64JsonWriter& w = request.beginResponse();
    w.putBool(result);
    request.finishResponse();
    sendResponse(request, request.response.begin);
}

void TarvoFunctionDecoder::impl_instance_registerProxyFunction(TarvoReceivedRequest& request)
{
    std::string name;
    tarvo::impl::readMandatoryStringArgument(request, kName, name);
    checkKeptText(name, E_unsupported_argument_value, "name");
    // A notification has no caller id: its default target is instance 0.
    const uint64_t caller = request.isNotification() ? 0 : request.callerInstId();
    uint64_t targetInstId = caller;
    tarvo_read_optional_argument(request, kTargetInstId, targetInstId);
    if (functionMap.count(name)) {
        sendResponse(request,
                     request.errorResponse(E_function_already_registered,
                                           "function was already registered, either as a proxy or a "
                                           "non-proxy function",
                                           {}));
        return;
    }
    if (!owner)
        throw TarvoInternalError("TarvoFunctionDecoder has no instance to call the target with");
    // Before the question: a registrant or target that leaves while it is
    // asked takes the proxy along, so its removal must be seen.
    subscribeToInstanceRemoval();
    TarvoOwnerRecordEntry making(waitingMakings, {caller, targetInstId});
    TarvoCallRequest call;
    call.beginRequest("instance_getFunctionInfo", targetInstId);
    if (!name.empty())
        call.params().member(kPrefix, name);
    const bool ok = owner->nonThrowingCallHandle.call(call);
    std::map<std::string, FunctionInfo> infos;
    if (ok) {
        TarvoU64JsonReader reader(call.resultBegin, call.resultEnd);
        readFunctionInfoMap(reader, infos);
    }
    if (call.errorCode != 0) {
        sendResponse(request,
                     request.errorResponse(call.errorCode, "error getting function info for proxy function", {}));
        return;
    }
    const auto found = infos.find(name);
    if (found == infos.end()) {
        sendResponse(request,
                     request.errorResponse(E_unknown_function_name,
                                           "proxy function " + name + " not known in target instance", {}));
        return;
    }
    // The proxy describes the function with the target's description, args and retval.
    TarvoU64JsonWriter info;
    writeFunctionInfo(info, found->second);
    const std::string text = messageToString(info.begin, info.size(), compactJson);
    // Kept as long as the proxy: a target's description of any size would
    // be kept for good.
    if (text.size() > TarvoKeptTexts::kMaxDescriptionBytes) {
        sendResponse(request, request.errorResponse(E_unsupported_argument_value,
                                                    "the target's FunctionInfo of " + name + " takes " +
                                                        std::to_string(text.size()) + " bytes, more than " +
                                                        std::to_string(TarvoKeptTexts::kMaxDescriptionBytes),
                                                    {}));
        return;
    }
    TarvoKeptText kept(textPayerOf(owner->connectionInterface, caller), text.size() + 3 * name.size(),
                       E_unsupported_argument_value, "instance_registerProxyFunction");
    {
        // The removal of a registrant or target that left during the
        // question already ran: the proxy is not added, or its calls would
        // reach the next holder of the id.
        auto settled = waitingMakings.settle();
        if (making.gone()) {
            settled.unlock();
            sendResponse(request, request.errorResponse(E_not_connected,
                                                        "the registrant or the target of the proxy function has left",
                                                        {}));
            return;
        }
        if (functionMap.count(name))
            throwAlreadyRegistered(name);
        registerFunction(this, name, &TarvoFunctionDecoder::callProxiedFunction, text, "TarvoFunctionDecoder");
        proxyFunctionTargets[name] = targetInstId;
        proxyFunctionOwners[name] = caller;
        proxyFunctionTexts[name] = std::move(kept);
    }
    sendResponse(request, request.nullResponse());
}

void TarvoFunctionDecoder::impl_instance_unregisterProxyFunction(TarvoReceivedRequest& request)
{
    std::string name;
    tarvo::impl::readMandatoryStringArgument(request, kName, name);
    const auto target = proxyFunctionTargets.find(name);
    if (target == proxyFunctionTargets.end()) {
        sendResponse(request,
                     request.errorResponse(E_unknown_function_name,
                                           "function was not previously registered as proxy function", {}));
        return;
    }
    // Were any caller let remove any proxy function, one peer could take
    // away a function that the global instance offers on another
    // instance's behalf while every other client relies on it. Only the
    // caller that registered it removes it; any other gets the answer of a
    // name that is not a proxy function here, with its own message.
    const uint64_t caller = request.isNotification() ? 0 : request.callerInstId();
    const auto registrant = proxyFunctionOwners.find(name);
    if (registrant != proxyFunctionOwners.end() && registrant->second != caller) {
        sendResponse(
            request,
            request.errorResponse(E_unknown_function_name, "proxy function was registered by another caller", {}));
        return;
    }
    {
        // Not while a registration puts a proxy in place.
        auto settled = waitingMakings.settle();
        proxyFunctionTargets.erase(target);
        proxyFunctionOwners.erase(name);
        proxyFunctionTexts.erase(name);
        const auto it = functionMap.find(name);
        if (it != functionMap.end())
            functionMap.erase(it);
    }
    sendResponse(request, request.nullResponse());
}

// Only its registrant may unregister a proxy function; kept until then,
// once the registrant or the target left, its calls
// would reach whoever is given that id next, and its name would stay taken
// for good. It goes with them.
size_t TarvoFunctionDecoder::removeProxyFunctionsOf(uint64_t instId)
{
    std::vector<std::string> names;
    for (const auto& [name, target] : proxyFunctionTargets) {
        const auto registrant = proxyFunctionOwners.find(name);
        if (target == instId || (registrant != proxyFunctionOwners.end() && registrant->second == instId))
            names.push_back(name);
    }
    for (const std::string& name : names) {
        proxyFunctionTargets.erase(name);
        proxyFunctionOwners.erase(name);
        proxyFunctionTexts.erase(name);
        functionMap.erase(name);
    }
    return names.size();
}

void TarvoFunctionDecoder::subscribeToInstanceRemoval()
{
    if (removalSubscribed || !owner)
        return;
    removalSubscribed = true;
    // The decoder outlives every other member of its instance, the
    // callbacks included.
    try {
        owner->addInstanceRegistryCallback(
            [this](uint64_t, const TarvoInstanceBase::EventFields& fields, uint64_t, uint64_t, bool, std::string&) {
                const auto event = fields.find("EVENT");
                const auto id = fields.find("INST_ID");
                if (event != fields.end() && event->second.type == U64JSON_STRING && event->second.data == "removed" &&
                    id != fields.end() && id->second.type == U64JSON_NUMBER_U64 && id->second.number != 0) {
                    // Registrations still asking their target go first.
                    auto settled = waitingMakings.settle();
                    waitingMakings.depart(id->second.number, settled);
                    removeProxyFunctionsOf(id->second.number);
                }
                return E_ok;
            });
    } catch (const TarvoErrorException& e) {
        logError(std::string("Proxy functions of instances that leave will stay: ") + e.what() + "\n");
    }
}

void TarvoFunctionDecoder::callProxiedFunction(TarvoReceivedRequest& request)
{
    const auto target = proxyFunctionTargets.find(request.method);
    if (target == proxyFunctionTargets.end())
        throw TarvoInternalError("TarvoFunctionDecoder::callProxiedFunction() called for unregistered function");
    TarvoU64JsonWriter copy;
    retargetRequest(copy, request.messageWords, target->second);
    if (sendInterface)
        sendInterface->tarvoHandleMessage(copy.begin);
}

} // namespace tarvo::r0main
