// Object-loader error texts.
#include "loader/core/ObjectLoaderError.h"

ObjectLoaderError::ObjectLoaderError(const std::string& message, int lineNumber) : message_(message)
{
    if (lineNumber >= 0)
        message_ += " (line " + std::to_string(lineNumber) + ")";
}

const char* ObjectLoaderError::what() const noexcept { return message_.c_str(); }
