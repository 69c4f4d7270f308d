// Parameter value checks, and conversions between text values and XOBA parameter records.
#include "foundation/params/ParamValue.h"

#include "foundation/text/BoolWord.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace vq::ParamValue {

bool skipRangeCheck = false;

void setSkipRangeCheck() { skipRangeCheck = true; }

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

bool fail(const mdlapi::XOBAParameterInfo_t* d, mdlapi::XOBAFactoryErrorMessage_t* e, uint32_t code, const char* text)
{
    e->errorCode = code;
    e->erroneousParameterId = d->id;
    std::memset(e->message, 0, sizeof e->message);
    std::strncpy(e->message, text, sizeof e->message - 1);
    e->severity = mdlapi::XOBAFACT_SEVERITY_WARNING;
    return false;
}

// Base 10, 16 after "0x", 8 after a leading "0"; a leading "-" wraps. The
// whole text must be used and must fit 64 bits.
bool readInteger(const std::string& text, uint64_t* out)
{
    const char* s = text.c_str();
    if (std::memchr(s, '\0', text.size()) != nullptr)
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(s, &end, 0);
    if (end == s || *end != '\0' || errno == ERANGE)
        return false;
    *out = v;
    return true;
}

} // namespace

bool inRange(int64_t m, int64_t M, int64_t v)
{
    // Either extreme bound means "no range": models leave the other bound at
    // whatever default they have.
    if (M == kMax || m == kMin || (m == 0 && M == -1))
        return true;
    if (m <= M)
        return m <= v && v <= M;
    const auto um = static_cast<uint64_t>(m), uM = static_cast<uint64_t>(M), uv = static_cast<uint64_t>(v);
    return um <= uv && uv <= uM;
}

bool check(const mdlapi::XOBAParameterInfo_t* d, const std::string& text, mdlapi::XOBAFactoryErrorMessage_t* e)
{
    switch (d->dataType) {
    case mdlapi::XOBA_PARAM_BOOL: {
        bool failed = false;
        vq::parse_bool_word(text, &failed);
        return failed ? fail(d, e, 9, "invalid boolean value") : true;
    }
    case mdlapi::XOBA_PARAM_INT: {
        uint64_t v = 0;
        if (!readInteger(text, &v))
            return fail(d, e, 9, "invalid integer value");
        if (!skipRangeCheck && !inRange(d->minValue, d->maxValue, static_cast<int64_t>(v)))
            return fail(d, e, 8, "value is out of range");
        return true;
    }
    case mdlapi::XOBA_PARAM_STRING:
        return text.size() < 1024 ? true : fail(d, e, 9, "string value length exceeds maximum");
    default:
        return fail(d, e, 11, "unknown parameter type");
    }
}

bool checkValue(const mdlapi::XOBAParameterInfo_t* d, const mdlapi::XOBAParameterValue_t* v,
                mdlapi::XOBAFactoryErrorMessage_t* e)
{
    if (v->dataType != d->dataType)
        return fail(d, e, 7, "type mispatch");
    switch (d->dataType) {
    case mdlapi::XOBA_PARAM_BOOL:
    case mdlapi::XOBA_PARAM_STRING:
        return true;
    case mdlapi::XOBA_PARAM_INT:
        if (!skipRangeCheck && !inRange(d->minValue, d->maxValue, v->intValue))
            return fail(d, e, 8, "value is out of range");
        return true;
    default:
        return fail(d, e, 11, "unknown parameter type");
    }
}

mdlapi::XOBAReturn_t parseFromString(mdlapi::XOBAParameterValue_t* v, const std::string& text)
{
    switch (v->dataType) {
    case mdlapi::XOBA_PARAM_BOOL: {
        bool failed = false;
        const bool b = vq::parse_bool_word(text, &failed);
        if (failed)
            return mdlapi::XOBA_STATUS_IllegalArgument;
        v->intValue = b ? 1 : 0;
        return mdlapi::XOBA_STATUS_OK;
    }
    case mdlapi::XOBA_PARAM_INT: {
        uint64_t n = 0;
        if (!readInteger(text, &n))
            return mdlapi::XOBA_STATUS_IllegalArgument;
        v->intValue = static_cast<int64_t>(n);
        return mdlapi::XOBA_STATUS_OK;
    }
    case mdlapi::XOBA_PARAM_STRING:
        if (text.size() > 1023)
            return mdlapi::XOBA_STATUS_IllegalArgument;
        std::memset(v->stringValue, 0, sizeof v->stringValue);
        std::memcpy(v->stringValue, text.data(), text.size());
        return mdlapi::XOBA_STATUS_OK;
    default:
        return mdlapi::XOBA_STATUS_IllegalArgument;
    }
}

mdlapi::XOBAReturn_t toString(const mdlapi::XOBAParameterValue_t* v, std::string& text)
{
    switch (v->dataType) {
    case mdlapi::XOBA_PARAM_BOOL:
        text = v->intValue != 0 ? "true" : "false";
        return mdlapi::XOBA_STATUS_OK;
    case mdlapi::XOBA_PARAM_INT:
        text = std::to_string(v->intValue);
        return mdlapi::XOBA_STATUS_OK;
    case mdlapi::XOBA_PARAM_STRING:
        text.assign(v->stringValue, strnlen(v->stringValue, sizeof v->stringValue));
        return mdlapi::XOBA_STATUS_OK;
    default:
        return mdlapi::XOBA_STATUS_IllegalArgument;
    }
}

} // namespace vq::ParamValue
