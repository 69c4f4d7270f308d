// The one walk through which components save, restore and check their state:
// named fields, nested objects and arrays. Errors are raised as
// vq::JSONValue::SerializationException.
#pragma once

#include "interfaces/Export.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace cp {

enum Operation : uint32_t {
    SAVE = 0, // values are handed in and added to a new document
    RESTORE = 1, // values are read from a stored document
    CHECK = 2, // values are handed in and compared with a stored document
};

class PYX_EXPORT SerializationInterface {
public:
    // Receives a serializer's messages (for example the differences a CHECK finds).
    class PYX_EXPORT Callback {
    public:
        virtual void report_message(const char* text) = 0;
        virtual ~Callback() = default;
    };

    // Passes text to the callback, if there is one.
    virtual void report_message(const char* text) = 0;
    // Inside an object every value is named; inside an array name is null.
    virtual void field(const char* name, uint8_t* value) = 0;
    virtual void field(const char* name, uint16_t* value) = 0;
    virtual void field(const char* name, uint32_t* value) = 0;
    virtual void field(const char* name, uint64_t* value) = 0;
    virtual void field(const char* name, int8_t* value) = 0;
    virtual void field(const char* name, int16_t* value) = 0;
    virtual void field(const char* name, int32_t* value) = 0;
    virtual void field(const char* name, int64_t* value) = 0;
    virtual void field(const char* name, double* value) = 0;
    virtual void field(const char* name, bool* value) = 0;
    virtual void field(const char* name, std::string* value) = 0;
    virtual void start_object(const char* name) = 0;
    virtual void end_object(const char* name) = 0;
    // count may be null; only RESTORE and CHECK write it.
    virtual void start_array(const char* name, size_t* count) = 0;
    virtual void end_array(const char* name) = 0;
    // True when values flow from the caller (SAVE and CHECK).
    virtual bool is_saving() = 0;
    virtual ~SerializationInterface() = default;
};

} // namespace cp
