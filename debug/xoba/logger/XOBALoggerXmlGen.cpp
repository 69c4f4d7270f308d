// The call-log document: file, header, call elements, comments and trailer.
#include "debug/xoba/logger/XOBALoggerXmlGen.h"

#include "foundation/os/OsHelpers.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <pthread.h>
#include <unistd.h>

namespace XOBA2Logger {

// Returns text that can stand in element content and in quoted attributes. Bytes outside printable
// ASCII become a visible four-character form, so a newline turns into \x0a and the two UTF-8 bytes
// of an accented letter into two such groups. The output is thus plain ASCII.
std::string xmlEscape(char c)
{
    // Without the unsigned form, a byte such as 0xe9 could be negative and print as ffffffe9
    // instead of e9.
    const unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
    case '\'':
        return "&apos;";
    case '"':
        return "&quot;";
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    default:
        break;
    }
    if (u >= 0x20 && u <= 0x7e)
        return std::string(1, c);
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", u);
    return hex;
}

std::string xmlEscapeString(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        out += xmlEscape(c);
    return out;
}

// Each unsuitable character is replaced by one underscore, so the length stays the same: "2nd reg"
// becomes "_nd_reg". Different names can end up equal, which is harmless for well-formedness
// because opening and closing tags are derived from the same input.
std::string xmlName(const std::string& name)
{
    if (name.empty())
        return "emptyIdent";
    std::string out = name;
    for (size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        // "-" and "." are not kept at the first position: XML names may not
        // start with them, so a name such as ".x" would make the
        // whole log unreadable. They become "_" there, like a leading digit.
        if (!(letter || c == '_' || ((c == '-' || c == '.' || digit) && i > 0)))
            out[i] = '_';
    }
    return out;
}

// The length is searched within size bytes only, so an array without a terminator is not overrun;
// a null pointer gives an empty text.
std::string boundedText(const char* text, size_t size)
{
    if (!text)
        return std::string();
    return std::string(text, strnlen(text, size));
}

XOBALoggerXmlGenBase::XOBALoggerXmlGenBase(const std::string& prefix) : prefix_(prefix), version_("XOBA 2.0")
{
    static const char* const names[14] = {
        "XOBAFACT_ERROR_OK",
        "XOBAFACT_ERROR_GENERAL",
        "XOBAFACT_ERROR_OUT_OF_MEMORY",
        "XOBAFACT_ERROR_PARAMETER_UNKNOWN",
        "XOBAFACT_ERROR_PARAMETER_TYPE_MISMATCH",
        "XOBAFACT_ERROR_PARAMETER_OUT_OF_RANGE",
        "XOBAFACT_ERROR_PARAMETER_READ_ONLY",
        "XOBAFACT_ERROR_PARAMETER_NOT_RUNTIME",
        "XOBAFACT_ERROR_PARAMETER_INVALID_STRING",
        "XOBAFACT_ERROR_INSTANCE_NOT_FOUND",
        "XOBAFACT_ERROR_INSTANCE_EXISTS",
        "XOBAFACT_ERROR_INIT_FAILED",
        "XOBAFACT_ERROR_NOT_SUPPORTED",
        "XOBAFACT_ERROR_INTERNAL",
    };
    // The position of a name is the error code that writeFactoryErrorCode looks up, and that
    // method tests against the same 14.
    for (int i = 0; i < 14; ++i)
        factoryErrorNames_[i] = names[i];
}

// Only releases the descriptor. Closing tags are written by closeLogFile, which sets fd_ to -1 so
// that the descriptor is not closed twice.
XOBALoggerXmlGenBase::~XOBALoggerXmlGenBase()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void XOBALoggerXmlGenBase::setTrailerEnabled(bool on) { trailerEnabled_ = on; }

std::string XOBALoggerXmlGenBase::rootName() const
{
    // Once openLogFile has stored the name, it is reused, so the opening and closing root tags
    // agree. Before that it is computed: the prefix "/tmp/my log" in process 42 gives "my_log-42".
    if (!rootName_.empty())
        return rootName_;
    // Written as "<", the prefix, "-" and the pid unchanged, a prefix
    // holding a directory or any byte an XML name cannot hold (a "/", a
    // blank) would leave no well-formed document at all; the root is
    // named like the file without its directory, through the name rule.
    const size_t slash = prefix_.rfind('/');
    const std::string base = slash == std::string::npos ? prefix_ : prefix_.substr(slash + 1);
    return xmlName(base + "-" + std::to_string(vq::process_id()));
}

std::string XOBALoggerXmlGenBase::rootClosingTag() const
{
    return rootClosing_.empty() ? "</" + rootName() + ">\n" : rootClosing_;
}

void XOBALoggerXmlGenBase::openLogFile()
{
    callNumber_ = 0;
    depth_ = 0;
    fileName_ = prefix_ + "-" + std::to_string(vq::process_id()) + ".xml";
    // Emptied first because rootName returns a stored name unchanged and would otherwise hand back
    // that of an earlier file.
    rootName_.clear();
    rootName_ = rootName();
    rootClosing_ = "</" + rootName_ + ">\n";
    errno = 0;
    fd_ = ::open(fileName_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        // Saved before the message is printed, since stream output may change errno. Logging goes
        // on without a file; flushUnit then discards what is collected.
        const int err = errno;
        std::cerr << "XOBALogger: Unable to open logfile \"" << fileName_ << "\"." << std::endl;
        if (err != 0)
            std::cerr << "    Error given by OS: " << std::strerror(err) << std::endl;
    }
    committed_ = 0;
    fileEnd_ = 0;
    buf_.clear();
    trailer_.clear();
    put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    put("<");
    put(rootName());
    put("\n");
    uint64_t now = 0;
    vq::get_wall_time_us(&now);
    startMicros_ = now;
    const time_t secs = static_cast<time_t>(now / 1000000);
    struct tm local {};
    char date[64] = "";
    if (vq::local_time(&secs, &local))
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    put(" time=\"");
    put(date);
    put("\"\n");
    put(" XOBA_version=\"");
    put(xmlEscapeString(version_));
    put("\"\n");
    char host[256] = {};
    const bool ok = gethostname(host, 255) == 0;
    // gethostname may leave a truncated name without a terminator. If the call fails, the
    // attribute ends in an asterisk.
    host[255] = '\0';
    put(" hostname=\"");
    put(xmlEscapeString(boundedText(host, 255)));
    put(ok ? "\"\n" : "*\"\n");
    put(" OS=\"Linux\">\n");
    depth_ = 1;
    writeTrailer(true, "");
}

void XOBALoggerXmlGenBase::flushUnit()
{
    if (fd_ < 0 || closed_) {
        buf_.clear();
        return;
    }
    // The trailer goes out behind each unit but is not counted as committed, so the next unit
    // overwrites it and the file on disk ends with closing tags in between. With 100 bytes
    // committed, a unit of 50 and a trailer of 10, bytes 100 to 159 are written and the next unit
    // starts at 150.
    buf_ += trailer_;
    const char* p = buf_.data();
    size_t left = buf_.size();
    off_t at = static_cast<off_t>(committed_);
    while (left > 0) {
        const ssize_t n = ::pwrite(fd_, p, left, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // write errors are ignored; the next unit tries again
        p += n;
        left -= static_cast<size_t>(n);
        at += n;
    }
    const uint64_t newEnd = committed_ + buf_.size();
    committed_ = newEnd - trailer_.size();
    // A short unit with a smaller trailer can end before the previous end of the file; the
    // leftover bytes of the old trailer are cut off.
    if (newEnd < fileEnd_ && ::ftruncate(fd_, static_cast<off_t>(newEnd)) != 0) {
        // a failed truncation leaves stale bytes; nothing better can be done
    }
    fileEnd_ = newEnd;
    buf_.clear();
}

void XOBALoggerXmlGenBase::writeTrailer(bool closeRoot, const std::string& callName)
{
    // The four blanks match the indentation of a call element directly below the root. The call
    // name is ignored when the root is being closed.
    if (trailerEnabled_)
        trailer_ = closeRoot ? rootClosingTag() : "    </" + xmlName(callName) + ">\n";
    else
        trailer_.clear();
    flushUnit();
}

void XOBALoggerXmlGenBase::closeLogFile()
{
    if (closed_)
        return;
    if (depth_ > 1) {
        // A call is still open (one whose target threw, or one still running
        // while the logger goes). Writing the root closing tag over the
        // trailer would lose that call's closing line, so the file would
        // end with an unclosed element. It
        // is kept (or written) before the root closing tag instead.
        if (trailerEnabled_ && trailer_ != rootClosingTag()) {
            buf_.insert(0, trailer_);
            trailer_.clear();
        } else {
            writeTag(currentCall_, false, true);
        }
        depth_ = 1;
        callInProgress_ = false;
    }
    writeTrailer(true, "");
    // Set only after the last trailer has been written, because flushUnit discards its buffer once
    // this is true.
    closed_ = true;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void XOBALoggerXmlGenBase::enterCall(const std::string& callName)
{
    bool closedByTrailer = false;
    // The trailer on disk is about to be overwritten. Placed at the front of the buffer, it lands
    // at the same file position again and becomes a permanent part of the log.
    if (trailerEnabled_ && !trailer_.empty() && trailer_ != rootClosingTag()) {
        // The trailer is the closing line of the call in progress: keep it.
        buf_.insert(0, trailer_);
        trailer_.clear();
        closedByTrailer = true;
    }
    if (depth_ > 1) {
        if (!closedByTrailer)
            writeTag(currentCall_, false, true);
        else
            --depth_;
        writeComment("Call " + std::to_string(callNumber_) + " (\"" + currentCall_ + "\") interrupted");
    }
    currentCall_ = callName;
    callInProgress_ = true;
}

std::string XOBALoggerXmlGenBase::resumeCall(uint32_t callNumber, const std::string& callName)
{
    // Three cases: the same call still in progress only gets its return time; the same number no
    // longer in progress is opened again; a different number first closes the running call, leaves
    // a comment, and reopens the element under its original number. The element is still open on
    // return.
    bool reopen = true;
    if (callNumber == callNumber_) {
        if (callInProgress_)
            reopen = false;
    } else {
        if (callInProgress_ && depth_ > 1)
            writeTag(currentCall_, false, true);
        writeComment("Continuing call " + std::to_string(callNumber) + " (\"" + callName + "\")");
    }
    if (reopen) {
        writeIndent(true);
        put("<");
        putName(callName);
        put(" call_num=\"" + std::to_string(callNumber) + "\">\n");
        ++depth_;
    }
    writeTime("return_time", true);
    callInProgress_ = false;
    return callName;
}

std::string XOBALoggerXmlGenBase::elapsedText() const
{
    uint64_t now = 0;
    vq::get_wall_time_us(&now);
    // A wall clock set back below the start time gives 0 instead of a huge unsigned difference.
    // 1500000 microseconds read "1.500000 s".
    const uint64_t d = now >= startMicros_ ? now - startMicros_ : 0;
    char text[48];
    std::snprintf(text, sizeof text, "%u.%06u s", static_cast<unsigned>(static_cast<uint32_t>(d / 1000000)),
                  static_cast<unsigned>(d % 1000000));
    return text;
}

void XOBALoggerXmlGenBase::writeTime(const std::string& name, bool asElement)
{
    if (asElement) {
        writeIndent(true);
        put("<" + xmlName(name) + ">" + xmlEscapeString(elapsedText()) + "</" + xmlName(name) + ">\n");
    } else {
        writeIndent(false);
        put(" " + xmlName(name) + "=\"" + elapsedText() + "\"");
    }
}

void XOBALoggerXmlGenBase::writeIndent(bool opening)
{
    // A closing tag is indented before the depth is lowered, hence one unit less: at depth 2 an
    // opening tag gets 8 blanks and a closing tag 4.
    const uint32_t units = opening ? depth_ : (depth_ > 1 ? depth_ - 1 : 0);
    buf_.append(static_cast<size_t>(units) * 4, ' ');
}

void XOBALoggerXmlGenBase::openElement(const std::string& name, bool newline)
{
    writeIndent(true);
    put("<");
    putName(name);
    put(">");
    ++depth_;
    if (newline)
        put("\n");
}

void XOBALoggerXmlGenBase::closeElement(const std::string& name)
{
    writeIndent(false);
    put("</");
    putName(name);
    put(">\n");
    if (depth_ > 0)
        --depth_;
}

void XOBALoggerXmlGenBase::writeTag(const std::string& name, bool opening, bool newline)
{
    if (opening) {
        openElement(name, newline);
        return;
    }
    writeIndent(false);
    put("</");
    putName(name);
    put(">");
    if (depth_ > 0)
        --depth_;
    if (newline)
        put("\n");
}

void XOBALoggerXmlGenBase::writeCallElement(const std::string& callName)
{
    // Writes its indentation as a fixed level, matching the closing line that writeTrailer builds.
    put("    <");
    putName(callName);
    put(" call_num=\"" + std::to_string(callNumber_) + "\"");
    writeTime("call_time", false);
    put(">\n");
    ++depth_;
}

// No indentation, because the tag directly follows the text on the same line.
void XOBALoggerXmlGenBase::closeInline(const std::string& name)
{
    put("</");
    putName(name);
    put(">\n");
    if (depth_ > 0)
        --depth_;
}

// The text is written as given, so callers must escape whatever could hold markup characters.
void XOBALoggerXmlGenBase::value(const std::string& name, const std::string& text)
{
    openElement(name, false);
    put(text);
    closeInline(name);
}

void XOBALoggerXmlGenBase::writeNullElement(const std::string& name) { value(name, "NULL"); }

void XOBALoggerXmlGenBase::writePointerElement(const std::string& name, const void* p)
{
    if (!p) {
        writeNullElement(name);
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    value(name, text);
}

void XOBALoggerXmlGenBase::incrementCallNumber() { ++callNumber_; }
uint32_t XOBALoggerXmlGenBase::getCallNumber() { return callNumber_; }

void XOBALoggerXmlGenBase::writeComment(const std::string& text)
{
    // "--" may not stand inside an XML comment: written as it comes, a text
    // holding it would leave a log that no XML reader accepts.
    std::string body = text;
    // The search resumes at the replaced position, not behind it, so longer runs are split too:
    // "---" becomes "- - -".
    for (size_t i = body.find("--"); i != std::string::npos; i = body.find("--", i))
        body.replace(i, 2, "- -");
    writeIndent(false);
    put("\n<!-- " + body + " -->\n\n");
    flushUnit();
}

void XOBALoggerXmlGenBase::writeIntElement(const std::string& name, uint64_t v) { value(name, std::to_string(v)); }

void XOBALoggerXmlGenBase::writeStringElement(const std::string& name, const std::string& v)
{
    value(name, xmlEscapeString(v));
}

// Escaped like every other text: the character forms of the record writers
// hold the escaped character, and an unescaped '<' or '&' would break the
// document.
void XOBALoggerXmlGenBase::writeCharElement(const std::string& name, char c) { value(name, xmlEscape(c)); }

void XOBALoggerXmlGenBase::writeRegFloatFormat() { std::cout << "WriteRegFloatFormat not implemented !!" << std::endl; }

void XOBALoggerXmlGenRunBase::writeCallElement(const std::string& callName) { beginCall(callName, 0); }

void XOBALoggerXmlGenRunBase::beginCall(const std::string& callName, uint64_t disassemblerAddress)
{
    writeIndent(true);
    // Raised before the attributes, whose closing-style indentation then lines up with the tag.
    ++depth_;
    put("<");
    putName(callName);
    put(" call_num=\"" + std::to_string(callNumber_) + "\"\n");
    writeTime("call_time", false);
    put("\n");
    writeIndent(false);
    // Only the low 32 bits of the thread handle are logged, so it is a label and cannot be turned
    // back into a handle.
    const uint32_t tid = static_cast<uint32_t>(static_cast<uint64_t>(pthread_self()));
    put(" threadId=\"" + std::to_string(tid) + "\"");
    if (disassemblerAddress != 0) {
        char text[48];
        std::snprintf(text, sizeof text, " disassembler_address=\"0x%016llx\"",
                      static_cast<unsigned long long>(disassemblerAddress));
        put(text);
    }
    put(">\n");
}

uint32_t XOBALoggerXmlGenRunBase::openCall(const std::string& callName)
{
    // Must come before the increment: the comment about an interrupted call uses the old number
    // and name. The returned number is what resumeCall expects later.
    enterCall(callName);
    incrementCallNumber();
    writeCallElement(callName);
    return getCallNumber();
}

} // namespace XOBA2Logger
