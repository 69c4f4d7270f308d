// Text forms and member context of the Tarvo error exceptions.
#include "tarvo/core/TarvoErrorException.h"

#include "tarvo/core/TarvoHelpers.h"

#include <cstring>

namespace tarvo::r0main {

TarvoErrorException::TarvoErrorException(const TarvoErrorException& other)
    : std::exception(other), errorCode(other.errorCode)
{}

TarvoErrorException& TarvoErrorException::operator=(const TarvoErrorException& other)
{
    if (this != &other) {
        errorCode = other.errorCode;
        delete[] whatBuffer;
        whatBuffer = nullptr;
    }
    return *this;
}

TarvoErrorException::~TarvoErrorException() { delete[] whatBuffer; }

const char* TarvoErrorException::what() const noexcept
{
    if (whatBuffer)
        return whatBuffer;
    std::string text = getClassName();
    text += "(errorCode=";
    text += errorCodeToString(errorCode);
    const std::string msg = getMessage();
    if (!msg.empty())
        text += ", message=" + msg;
    const std::string dat = getData();
    if (!dat.empty())
        text += ", data=" + dat;
    const std::string call = getCall();
    if (!call.empty())
        text += ", call=" + call;
    text += ")";
    whatBuffer = new char[text.size() + 1];
    std::memcpy(whatBuffer, text.c_str(), text.size() + 1);
    return whatBuffer;
}

std::string TarvoErrorException::getMessage() const { return {}; }
void TarvoErrorException::setMessage(const std::string&) {}
std::string TarvoErrorException::getData() const { return {}; }
std::string TarvoErrorException::getCall() const { return {}; }
const char* TarvoErrorException::getClassName() const { return "TarvoErrorException"; }

std::string TarvoErrorException::toString() const
{
    std::string text = errorCodeToString(errorCode);
    const std::string msg = getMessage();
    if (!msg.empty())
        text += ": " + msg;
    const std::string dat = getData();
    if (!dat.empty())
        text += " (data=" + dat + ")";
    const std::string call = getCall();
    if (!call.empty())
        text += " (call=" + call + ")";
    return text;
}

TarvoErrorExceptionCString::TarvoErrorExceptionCString(TarvoErrorCode code, const char* msg)
    : TarvoErrorException(code), message(msg ? msg : "")
{}
std::string TarvoErrorExceptionCString::getMessage() const { return message; }
const char* TarvoErrorExceptionCString::getClassName() const { return "TarvoErrorExceptionCString"; }

TarvoErrorExceptionString::TarvoErrorExceptionString(TarvoErrorCode code, std::string msg, std::string dat)
    : TarvoErrorException(code), message(std::move(msg)), data(std::move(dat))
{}
std::string TarvoErrorExceptionString::getMessage() const { return message; }
void TarvoErrorExceptionString::setMessage(const std::string& msg) { message = msg; }
std::string TarvoErrorExceptionString::getData() const { return data; }
const char* TarvoErrorExceptionString::getClassName() const { return "TarvoErrorExceptionString"; }

void TarvoErrorExceptionString::setMemberContext(const std::string& memberName)
{
    data = "{name:" + jsonQuote(memberName, true) + "}";
}

void TarvoErrorExceptionString::setMemberContext(const U64JsonMemberName& memberName)
{
    setMemberContext(memberNameText(memberName));
}

std::string memberNameText(const U64JsonMemberName& name)
{
    char bytes[24];
    for (unsigned i = 0; i < 24; ++i)
        bytes[i] = static_cast<char>(name.words[i / 8] >> (8 * (i % 8)));
    size_t n = static_cast<unsigned char>(bytes[0]);
    if (n > 23)
        n = 23;
    return std::string(bytes + 1, n);
}

TarvoErrorU64JsonEncodingError::TarvoErrorU64JsonEncodingError(std::string msg)
    : TarvoErrorExceptionString(E_u64json_encoding_error, std::move(msg), {})
{}
const char* TarvoErrorU64JsonEncodingError::getClassName() const { return "TarvoErrorU64JsonEncodingError"; }

TarvoErrorTypeMismatch::TarvoErrorTypeMismatch(std::string msg, const std::string& memberName, TarvoErrorCode code)
    : TarvoErrorExceptionString(code, std::move(msg), {})
{
    if (!memberName.empty())
        setMemberContext(memberName);
}
const char* TarvoErrorTypeMismatch::getClassName() const { return "TarvoErrorTypeMismatch"; }

TarvoErrorUnknownMember::TarvoErrorUnknownMember(const std::string& memberName)
    : TarvoErrorExceptionString(E_unknown_member, "Unknown object member.", {})
{
    setMemberContext(memberName);
}
TarvoErrorUnknownMember::TarvoErrorUnknownMember(const U64JsonMemberName& memberName)
    : TarvoErrorUnknownMember(memberNameText(memberName))
{}
const char* TarvoErrorUnknownMember::getClassName() const { return "TarvoErrorUnknownMember"; }

TarvoInternalError::TarvoInternalError(std::string msg)
    : TarvoErrorExceptionString(E_internal_error, std::move(msg), {})
{}
const char* TarvoInternalError::getClassName() const { return "TarvoInternalError"; }

TarvoErrorJsonParseError::TarvoErrorJsonParseError(std::string msg)
    : TarvoErrorExceptionString(E_json_parse_error, std::move(msg), {})
{}
const char* TarvoErrorJsonParseError::getClassName() const { return "TarvoErrorJsonParseError"; }

} // namespace tarvo::r0main
