// Base of the format loaders that ObjectLoader tries one after the other.
#pragma once

#include <string>

class FileInterface;
class ObjectLoader;
class ObjectLoaderRawInterface;

class ObjectLoaderFormatSpecificLoader {
public:
    // Reads the file and reports through raw. Throws
    // ObjectLoaderErrorFormatNotRecognized when the file is not of this format;
    // a loader reports nothing before it has recognised the file.
    virtual void load(FileInterface& file, ObjectLoaderRawInterface& raw, bool verbose) = 0;
    virtual std::string getName() const = 0;
    // The base refuses every parameter with ObjectLoaderError.
    virtual void setLoaderParameter(const std::string& name, const std::string& value);
    virtual ~ObjectLoaderFormatSpecificLoader();
    // Hidden formats are tried but not listed in the "supported formats" text.
    virtual bool isHiddenFormat() const;

    ObjectLoader* getObjectLoader() const { return objectLoader_; }

protected:
    ObjectLoaderFormatSpecificLoader() = default;

private:
    friend class ObjectLoader;
    ObjectLoader* objectLoader_ = nullptr; // set when registered
};
