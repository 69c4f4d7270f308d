// Checks and conversions between parameter values as text and the XOBA
// parameter records reported to debuggers.
#pragma once

#include "interfaces/Export.h"
#include "interfaces/xoba/XOBARecords.h"
#include "interfaces/xoba/XOBAReturn.h"

#include <string>

namespace vq::ParamValue {

// Set once by "skip-value-check"; integer values then skip the range test.
PYX_EXPORT extern bool skipRangeCheck;
PYX_EXPORT void setSkipRangeCheck();

// True when text is acceptable for the definition; otherwise error is filled.
PYX_EXPORT bool check(const mdlapi::XOBAParameterInfo_t* definition, const std::string& text,
                      mdlapi::XOBAFactoryErrorMessage_t* error);
PYX_EXPORT bool checkValue(const mdlapi::XOBAParameterInfo_t* definition, const mdlapi::XOBAParameterValue_t* value,
                           mdlapi::XOBAFactoryErrorMessage_t* error);
// Fills the record's value from text by its data type; the record is left
// unchanged when the text does not fit.
PYX_EXPORT mdlapi::XOBAReturn_t parseFromString(mdlapi::XOBAParameterValue_t* value, const std::string& text);
PYX_EXPORT mdlapi::XOBAReturn_t toString(const mdlapi::XOBAParameterValue_t* value, std::string& text);

// The range test: both bounds inclusive, signed when min <= max, else
// unsigned; the full ranges mean no bound.
PYX_EXPORT bool inRange(int64_t minValue, int64_t maxValue, int64_t value);

} // namespace vq::ParamValue
