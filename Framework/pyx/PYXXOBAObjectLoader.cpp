// Loading an application image into a debug target through its XOBA interface.
#include "Framework/pyx/PYXXOBAObjectLoader.h"

#include "Framework/pyx/XOBAReport.h"
#include "foundation/env/KVEnvironmentVariables.h"
#include "foundation/text/StringHelpers.h"

#include <exception>

namespace pyx {

namespace {
constexpr const char* kComponent = "PYXXOBAObjectLoader";
constexpr const char* kSource = "PYXXOBAObjectLoader";
} // namespace

#define TRACE(...) xobaTrace(kComponent, kSource, __LINE__, __VA_ARGS__)

PYXXOBAObjectLoader::PYXXOBAObjectLoader(const std::string& targetName, mdlapi::CAInterface* target)
    : loader(nullptr, this), xoba(target), targetName(targetName)
{
    TRACE("Created");
    std::string parameters;
    const bool set = KVEnvironmentVariables::get_env_default("OBJECT_LOADER_PARAMETERS", parameters);
    // Packets by default; the user may switch that off.
    if (!set || parameters.find("putPacketChunks=0") == std::string::npos)
        loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
}

PYXXOBAObjectLoader::~PYXXOBAObjectLoader() = default;

bool PYXXOBAObjectLoader::loadFile(const std::string& fileName, uint32_t memSpace)
{
    TRACE("loadFile(%s, %d): %s: image started", vq::escape_c_string(fileName).c_str(), static_cast<int>(memSpace),
          targetName.c_str());
    currentSpace = memSpace;
    loadResult = true;
    errorText.clear();
    // The loader's errors do not pass through to the caller: the caller
    // is a XOBA operation, and an exception must not cross that boundary
    // into a debugger or the simulation. They become a false result and a
    // text (loaderError) instead.
    try {
        loader.loadFile(fileName);
    } catch (const std::exception& e) {
        errorText = e.what();
        loadResult = false;
    } catch (...) {
        errorText = "unknown object loader error";
        loadResult = false;
    }
    return loadResult;
}

bool PYXXOBAObjectLoader::putPacket(uint32_t, uint64_t address, const uint8_t* data, uint32_t length, uint32_t,
                                    uint32_t)
{
    // One write per packet, never split.
    const bool ok = xoba.writeMemory(currentSpace, address, length, 1, data);
    if (!ok)
        loadResult = false;
    return ok;
}

void PYXXOBAObjectLoader::putSymbol(uint32_t, const char*, uint64_t, uint64_t, uint32_t, uint32_t) {}

void PYXXOBAObjectLoader::putProgramExecutionStartAddress(uint64_t address)
{
    if (!xoba.setPC(address))
        loadResult = false;
}

void PYXXOBAObjectLoader::putSourceReference(uint32_t, uint64_t, const char*, uint32_t) {}

void PYXXOBAObjectLoader::putSpecificObjectInfo(uint32_t, const char*, const char*, uint64_t, const void*) {}

} // namespace pyx
