// The class tree of Tarvo error exceptions: a code, a message and a data text,
// with their two text forms and the member context that decoders attach.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/core/TarvoErrorCode.h"
#include "tarvo/core/U64JsonTypes.h"

#include <exception>
#include <string>

namespace tarvo::r0main {

// Root: an error code only. Thrown by value, caught by reference. The `what`
// text is built on first use and kept; a copy starts without it.
class PYX_EXPORT TarvoErrorException : public std::exception {
public:
    explicit TarvoErrorException(TarvoErrorCode code) : errorCode(code) {}
    TarvoErrorException(const TarvoErrorException& other);
    TarvoErrorException& operator=(const TarvoErrorException& other);
    ~TarvoErrorException() override;

    // ClassName(errorCode=NAME[, message=...][, data=...][, call=...])
    const char* what() const noexcept override;
    virtual std::string getMessage() const;
    virtual void setMessage(const std::string& message);
    virtual std::string getData() const;
    virtual std::string getCall() const;
    // NAME[: message][ (data=...)][ (call=...)], built on every call.
    virtual std::string toString() const;
    virtual const char* getClassName() const;

    // Public: catch sites may change it before throwing a copy on.
    TarvoErrorCode errorCode;

private:
    mutable char* whatBuffer = nullptr;
};

// A fixed text; `message` points to static text and is never null.
class PYX_EXPORT TarvoErrorExceptionCString : public TarvoErrorException {
public:
    TarvoErrorExceptionCString(TarvoErrorCode code, const char* msg);
    std::string getMessage() const override;
    const char* getClassName() const override;

    const char* message;
};

// The general form with an owned message and data text.
class PYX_EXPORT TarvoErrorExceptionString : public TarvoErrorException {
public:
    TarvoErrorExceptionString(TarvoErrorCode code, std::string msg, std::string dat);
    std::string getMessage() const override;
    void setMessage(const std::string& msg) override;
    std::string getData() const override;
    const char* getClassName() const override;

    // Replaces `data` by {name:"<member>"} (the name JSON-quoted).
    void setMemberContext(const std::string& memberName);
    void setMemberContext(const U64JsonMemberName& memberName);

    std::string message;
    std::string data;
};

// Malformed U64JSON words; code E_u64json_encoding_error.
class PYX_EXPORT TarvoErrorU64JsonEncodingError : public TarvoErrorExceptionString {
public:
    explicit TarvoErrorU64JsonEncodingError(std::string msg);
    const char* getClassName() const override;
};

// Valid data of another type than asked; data is the member context of
// memberName, or empty when memberName is empty.
class PYX_EXPORT TarvoErrorTypeMismatch : public TarvoErrorExceptionString {
public:
    TarvoErrorTypeMismatch(std::string msg, const std::string& memberName, TarvoErrorCode code);
    const char* getClassName() const override;
};

// A mandatory member is absent: "Unknown object member." with its context.
class PYX_EXPORT TarvoErrorUnknownMember : public TarvoErrorExceptionString {
public:
    explicit TarvoErrorUnknownMember(const std::string& memberName);
    explicit TarvoErrorUnknownMember(const U64JsonMemberName& memberName);
    const char* getClassName() const override;
};

// code E_internal_error
class PYX_EXPORT TarvoInternalError : public TarvoErrorExceptionString {
public:
    explicit TarvoInternalError(std::string msg);
    const char* getClassName() const override;
};

// code E_json_parse_error
class PYX_EXPORT TarvoErrorJsonParseError : public TarvoErrorExceptionString {
public:
    explicit TarvoErrorJsonParseError(std::string msg);
    const char* getClassName() const override;
};

// The text of a pre-encoded member name: the bytes after its length byte,
// as many as that byte says but at most 23.
PYX_EXPORT std::string memberNameText(const U64JsonMemberName& name);

} // namespace tarvo::r0main
