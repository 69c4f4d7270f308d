// Severity lines, time and thread columns, and the message trace.
#include "tarvo/protocol/TarvoLogger.h"

#include "tarvo/core/TarvoErrorCode.h"
#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/protocol/TarvoTextBridge.h"

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

using tarvo::r0main::TarvoLogger;
namespace tl = tarvo::r0main::tarvolog;

namespace {

// Writes the lines of named channels to standard output and turns U64JSON messages into trace
// text. Severity calls end in tarvo_log_text; message entries are rendered by entryBody and put
// out by writeEntry, both steered by the mode bits in the channel's flags. Both paths open a line
// with lineHead, which can update the channel's lastLineTime, so tarvo_log_text and
// tarvo_log_write build it with the shared log mutex held. That mutex is not recursive: code
// running under it must not call these two.
std::mutex& creationGuard()
{
    static std::mutex guard;
    return guard;
}

// Never destroyed: loggers may write while static objects go away.
std::mutex& logMutex()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

double wallSeconds()
{
    using namespace std::chrono;
    return static_cast<double>(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count()) / 1e9;
}

// Keeps the last three digits of the whole seconds, zero-padded so the column has a fixed width:
// 1005.25 becomes 005.250000 and a colon.
std::string wrapped(double t)
{
    double m = t - 1000.0 * std::floor(t / 1000.0);
    // A remainder such as 999.9999997 would round up to 1000.000000 and make the column one
    // character wider.
    if (m > 999.999999)
        m = 999.999999;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%010.6f:", m);
    return buf;
}

// Text beyond 8191 characters is cut off, since the buffer also holds the terminating zero. The 0
// in the attribute marks a va_list, whose arguments cannot be checked against the format.
__attribute__((format(printf, 3, 0))) void vlog(TarvoLogger& logger, const char* tag, const char* format, va_list args)
{
    char buf[8192];
    std::vsnprintf(buf, sizeof buf, format, args);
    tarvo_log_text(logger, tag, buf);
}

std::string lineHead(TarvoLogger& logger) { return logger.name + ":" + tarvo_log_line_prefix(logger); }

} // namespace

namespace tarvo::r0main {
TarvoLogger::TarvoLogger(const std::string& channelName) { tarvo_logger_init(*this, channelName); }
} // namespace tarvo::r0main

void tarvo_logger_init(TarvoLogger& logger, const std::string& name)
{
    logger.name = name;
    logger.instanceNameFunction = nullptr;
    logger.flags = 0;
    logger.lastLineTime = 0;
    try {
        std::lock_guard<std::mutex> lock(creationGuard());
        (void)logMutex();
    } catch (const std::system_error& e) {
        std::cerr << "ERROR: exception caugth while creating lock!\n"
                  << "error code: " << e.code().category().name() << ":" << e.code().value() << "\n"
                  << "which means: " << e.what() << "\n";
    }
    logger.lastLineTime = wallSeconds();
}

// Merging adds bits and takes the higher of the two modes as a number instead of ORing them: flags
// 0x11 merged with 0x22 give 0x32 (mode 2), where a plain OR would give mode 3. Lowering the mode
// or clearing a bit takes kReplace, which is itself stripped.
uint32_t tarvo_log_set_flags(TarvoLogger& logger, uint32_t value)
{
    if (value & tl::kReplace) {
        logger.flags = value & ~tl::kReplace;
    } else {
        const uint32_t mode = std::max(value & 3u, logger.flags & 3u);
        logger.flags = ((value | logger.flags) & ~3u) | mode;
    }
    return logger.flags;
}

std::string tarvo_log_format_time(bool wrap, double seconds)
{
    if (wrap)
        return wrapped(seconds);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%10.6f:", seconds);
    return buf;
}

// Changes the logger when the delta bit is set, so calls for one channel have to be serialised.
std::string tarvo_log_line_prefix(TarvoLogger& logger)
{
    std::string out;
    const uint32_t f = logger.flags;
    double t = 0;
    bool haveTime = false;
    if (f & tl::kAbsoluteTime) {
        t = wallSeconds();
        haveTime = true;
        out += wrapped(t);
    }
    if (f & tl::kDeltaTime) {
        // Both time columns share one clock reading, so the delta matches the absolute time
        // printed beside it.
        if (!haveTime)
            t = wallSeconds();
        const double d = t - logger.lastLineTime;
        logger.lastLineTime = t;
        char buf[64];
        // Microseconds since the last head that had a delta column: 0.0015 seconds prints as 1500
        // padded to six places. The wall clock can be set back, so the value may be negative.
        std::snprintf(buf, sizeof buf, "%6lld:", static_cast<long long>(std::llround(d * 1e6)));
        out += buf;
    }
    if (f & tl::kThread) {
        std::ostringstream s;
        s << std::this_thread::get_id();
        out += "tid=" + s.str() + ":";
    }
    return out;
}

void tarvo_log_text(TarvoLogger& logger, const char* tag, const char* text)
{
    std::lock_guard<std::mutex> lock(logMutex());
    std::string line = lineHead(logger);
    if (tag)
        line += tag;
    if (text)
        line += text;
    std::cout << line << std::flush;
}

void tarvo_log_error(TarvoLogger& logger, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vlog(logger, "Error:", format, args);
    va_end(args);
}

void tarvo_log_warning(TarvoLogger& logger, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vlog(logger, "Warning:", format, args);
    va_end(args);
}

void tarvo_log_info(TarvoLogger& logger, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vlog(logger, "Info:", format, args);
    va_end(args);
}

// The text is not used as a format, so a percent sign in it prints as it is and the 8191-character
// limit does not apply. A string literal picks the format overload instead.
void tarvo_log_error(TarvoLogger& logger, const std::string& text) { tarvo_log_text(logger, "Error:", text.c_str()); }
void tarvo_log_warning(TarvoLogger& logger, const std::string& text)
{
    tarvo_log_text(logger, "Warning:", text.c_str());
}
void tarvo_log_info(TarvoLogger& logger, const std::string& text) { tarvo_log_text(logger, "Info:", text.c_str()); }

std::string tarvo_log_instance_name(const std::function<std::string(uint64_t)>& nameFunction, uint64_t instId)
{
    if (nameFunction) {
        // The call runs on a copy, so the callable stays alive even if it replaces or clears the
        // function it was taken from.
        const auto copy = nameFunction;
        std::string name = copy(instId);
        // An empty name falls back to the default: 0 gives framework.GlobalInstance, 5 gives
        // instance.5.
        if (!name.empty())
            return name;
    }
    if (instId == 0)
        return "framework.GlobalInstance";
    return "instance." + std::to_string(instId);
}

std::string tarvo_log_instance_name(const TarvoLogger& logger, uint64_t instId)
{
    return tarvo_log_instance_name(logger.instanceNameFunction, instId);
}

// Raises when the message header cannot be read, so the caller gets no partial line. An id word of
// 0x0000000500000007 splits into caller 5 and number 7: without a name function the request line
// starts "REQ:7: instance.5" and its response "RES:7: instance.5".
std::string tarvo_log_trace_line(const TarvoLogger& logger, const uint64_t* words)
{
    using namespace tarvo::r0main;
    if (!words)
        return "(null message)";
    const unsigned kind = u64json::msb8(words[0]);
    if (kind == u64json::kRequestKind || kind == u64json::kNotificationKind) {
        TarvoReceivedRequest request(words);
        std::string line;
        if (request.isNotification()) {
            line = "NOT:";
        } else {
            const uint64_t id = *request.header.idWord;
            line = "REQ:" + std::to_string(id & 0xFFFFFFFFu) + ":";
            if (request.method != "instanceRegistry_registerInstance")
                line += " " + tarvo_log_instance_name(logger, id >> 32);
        }
        line += " -> " + tarvo_log_instance_name(logger, request.targetInstId()) + " " + request.method + "(";
        // firstMember lies behind the object's header and count words, so the params value starts
        // two words back.
        const uint64_t* const paramsWords = request.header.params.firstMember - 2;
        const std::string params =
            textbridge::annotated(paramsWords, static_cast<uint64_t>(request.header.messageEnd - paramsWords));
        // Strips the outer braces, because the method's parentheses take their place; an empty
        // object leaves nothing between them.
        if (params.size() >= 2)
            line += params.substr(1, params.size() - 2);
        return line + ")";
    }
    const uint64_t size = TarvoU64JsonReader::valueSize(words);
    TarvoU64JsonReader reader(words, words + size);
    ResponseHeader header;
    readResponse(header, reader);
    const uint64_t* const msgEnd = header.messageEnd;
    std::string line =
        "RES:" + std::to_string(words[1] & 0xFFFFFFFFu) + ": " + tarvo_log_instance_name(logger, words[2]) + " <- ";
    // errorResponse stores the code sign-extended to 64 bits; the low half gives it back, so -2
    // prints as fffffffe in hex.
    const uint32_t code = static_cast<uint32_t>(words[3]);
    const uint64_t* value = words + 4;
    if (code == 0) {
        if (TarvoU64JsonReader::valueSize(value) > static_cast<uint64_t>(msgEnd - value))
            throw TarvoErrorU64JsonEncodingError("Out of data.");
        return line + "result=" + textbridge::annotated(value, static_cast<uint64_t>(msgEnd - value));
    }
    TarvoU64JsonReader r(value, msgEnd);
    std::string message;
    r.readString(message);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", code);
    line += "error.code=" + errorCodeToString(static_cast<TarvoErrorCode>(static_cast<int32_t>(code))) + " (0x" + hex +
        "), error.message=" + message;
    if (r.pos < msgEnd) {
        if (TarvoU64JsonReader::valueSize(r.pos) > static_cast<uint64_t>(msgEnd - r.pos))
            throw TarvoErrorU64JsonEncodingError("Out of data.");
        line += textbridge::annotated(r.pos, static_cast<uint64_t>(msgEnd - r.pos));
    }
    return line;
}

namespace {

// The entry text after the line head, built without the log mutex.
// A message's words as its first word gives them (the caller hands whole messages).
uint64_t messageWords(const uint64_t* words) { return words ? tarvo::r0main::TarvoU64JsonReader::valueSize(words) : 0; }

// Mode 3 gets an empty body because writeEntry renders it straight from the words; modes 0 and 4
// to 7 have no entry at all.
std::string entryBody(const TarvoLogger& logger, const uint64_t* words, uint32_t mode)
{
    if (mode == 1)
        return tarvo_log_trace_line(logger, words);
    if (mode == 2)
        return tarvo::r0main::textbridge::annotated(words, messageWords(words));
    return {};
}

void writeEntry(TarvoLogger& logger, std::ostream& stream, const uint64_t* words, const std::string& body)
{
    const uint32_t mode = logger.flags & tl::kModeMask;
    if (mode == 1 || mode == 2)
        stream << lineHead(logger) << body << "\n";
    else if (mode == 3)
        tarvo::r0main::textbridge::messageBlock(lineHead(logger), stream, words, messageWords(words));
    // Independent of the mode, so it can follow an entry. It builds a second head, whose delta
    // then counts from the entry's own head.
    if (logger.flags & tl::kDump)
        tarvo::r0main::textbridge::dumpLine(lineHead(logger), stream, words, messageWords(words));
}

} // namespace

void tarvo_log_message(TarvoLogger& logger, std::ostream& stream, const uint64_t* words)
{
    writeEntry(logger, stream, words, entryBody(logger, words, logger.flags & tl::kModeMask));
}

void tarvo_log_write(TarvoLogger& logger, const uint64_t* words)
{
    // Instance names may need the owner's own locks: the body is built before
    // the log mutex is taken (that mutex is the innermost lock of the
    // system: built under it, the owner's locks would be taken inside it).
    const std::string body = entryBody(logger, words, logger.flags & tl::kModeMask);
    std::lock_guard<std::mutex> lock(logMutex());
    writeEntry(logger, std::cout, words, body);
    std::cout.flush();
}
