// Defaults shared by the format loaders.
#include "loader/core/ObjectLoaderFormatSpecificLoader.h"

#include "loader/core/ObjectLoaderError.h"

void ObjectLoaderFormatSpecificLoader::setLoaderParameter(const std::string&, const std::string&)
{
    throw ObjectLoaderError("loader '" + getName() + "': loader does not accept parameters");
}

ObjectLoaderFormatSpecificLoader::~ObjectLoaderFormatSpecificLoader() = default;

bool ObjectLoaderFormatSpecificLoader::isHiddenFormat() const { return false; }
