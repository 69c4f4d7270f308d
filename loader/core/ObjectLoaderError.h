// Exceptions of the object loader: one message text, optionally with a line.
#pragma once

#include <exception>
#include <string>

// Base of every object-loader error. A line number of 0 or more is appended
// to the message as " (line N)".
class ObjectLoaderError : public std::exception {
public:
    explicit ObjectLoaderError(const std::string& message, int lineNumber = -1);
    const char* what() const noexcept override;

private:
    std::string message_;
};

// Thrown by a format loader when the file is not of its format; the object
// loader then tries the next format loader.
class ObjectLoaderErrorFormatNotRecognized : public ObjectLoaderError {
public:
    using ObjectLoaderError::ObjectLoaderError;
};

// The file could not be opened (or is not a regular file).
class ObjectLoaderErrorCouldNotOpenFile : public ObjectLoaderError {
public:
    using ObjectLoaderError::ObjectLoaderError;
};
