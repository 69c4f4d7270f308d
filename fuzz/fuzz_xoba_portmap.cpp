// Fuzzes PortmapDb::read over an arbitrary port-map database file.
#include "debug/xoba/remote/PortmapDb.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace mdlapi;

namespace {

// The scratch folder of this process, removed again when it exits.
char scratch[] = "/tmp/pyx-fuzz-portmap-XXXXXX";

void removeScratch()
{
    unlink((std::string(scratch) + "/fuzz.db").c_str());
    rmdir(scratch);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string dir = [] {
        if (!mkdtemp(scratch))
            return std::string("/tmp");
        std::atexit(removeScratch);
        return std::string(scratch);
    }();
    setenv("TOLVARPATH", dir.c_str(), 1);
    const std::string name = "fuzz.db";
    std::ofstream(dir + "/" + name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    PortmapDb db(name);
    db.read();
    // A look-up walks the list: the first and last few, so that a file of
    // many instances costs the reading, not the count squared.
    size_t index = 0;
    const size_t count = db.instances().size();
    for (PortmapInstance* instance : db.instances()) {
        if (index < 16 || count - index <= 16)
            (void)db.findInstance(instance->getId());
        ++index;
    }
    return 0;
}
