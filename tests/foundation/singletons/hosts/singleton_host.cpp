// Loads copies of the shared library into one process and reports what the
// copies share. Links nothing of the library: every call goes through dlsym.
//   singleton_host two-copies <library> <scratch-dir>
//   singleton_host preset <library> <text>     variable preset to text
//   singleton_host block95 <library>           variable names a foreign block
//   singleton_host unreadable <library>        variable names an unmapped page
//   singleton_host global-data <library> <scratch-dir>   one shared record
#include "foundation/singletons/ObjectRegistry.h"
#include "foundation/singletons/KVSingletonRegistry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

extern char** environ;

namespace {

using InstanceFn = void* (*)();
using FindFn = void* (*)(const std::string&, bool);

std::string varName() { return "KV_SINGLETON_REGISTRY_" + std::to_string(getpid()); }

int countPublished()
{
    const std::string prefix = varName() + "=";
    int n = 0;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, prefix.c_str(), prefix.size()) == 0)
            ++n;
    return n;
}

void* open(const std::string& path)
{
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        std::printf("dlopen failed: %s\n", dlerror());
        std::exit(3);
    }
    return h;
}

template <class Fn>
Fn symbol(void* h, const char* name)
{
    void* p = dlsym(h, name);
    if (!p) {
        std::printf("missing symbol %s\n", name);
        std::exit(3);
    }
    return reinterpret_cast<Fn>(p);
}

bool copyFile(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    return in && out;
}

int twoCopies(const std::string& lib, const std::string& dir)
{
    const std::string a = dir + "/libcopy-a.so", b = dir + "/libcopy-b.so";
    if (!copyFile(lib, a) || !copyFile(lib, b))
        return 4;
    void* ha = open(a);
    auto* regA = static_cast<KVSingletonRegistry*>(symbol<InstanceFn>(ha, "_ZN19KVSingletonRegistry8instanceEv")());
    const uint64_t countBefore = regA->refCount.load();
    void* hb = open(b);
    if (ha == hb)
        return 5; // the loader must see two objects
    auto* regB = static_cast<KVSingletonRegistry*>(symbol<InstanceFn>(hb, "_ZN19KVSingletonRegistry8instanceEv")());
    std::printf("same-registry=%d\n", regA == regB);
    std::printf("adoption-adds=%llu\n", static_cast<unsigned long long>(regB->refCount.load() - countBefore));
    void* envA = symbol<InstanceFn>(ha, "_ZN8EnvMutex8instanceEv")();
    void* envB = symbol<InstanceFn>(hb, "_ZN8EnvMutex8instanceEv")();
    void* glA = symbol<InstanceFn>(ha, "_ZN7GLMutex8instanceEv")();
    void* glB = symbol<InstanceFn>(hb, "_ZN7GLMutex8instanceEv")();
    std::printf("same-envmutex=%d\n", envA == envB);
    std::printf("same-glmutex=%d\n", glA == glB);
    std::printf("envmutex-entry-count=%llu\n", static_cast<unsigned long long>(regA->entries.at("8EnvMutex").count));
    auto find = symbol<FindFn>(hb,
                               "_ZN19KVSingletonRegistry4findERKNSt7__cxx1112basic_stringIcSt11char_"
                               "traitsIcESaIcEEEb");
    std::printf("find-gives-first=%d\n", find("8EnvMutex", false) == envA);
    std::printf("published=%d\n", countPublished());
    dlclose(hb);
    dlclose(ha);
    return 0;
}

// Reads this process's registry through the per-user shared table.
const ProcessSingleton::ObjectRegistry* ownRegistry()
{
    const std::string name = "/KV_GLB_ObjectRegistry" + std::to_string(getuid());
    const int fd = shm_open(name.c_str(), O_RDONLY, 0);
    if (fd < 0)
        return nullptr;
    void* p = mmap(nullptr, sizeof(ProcessSingleton::GlobalPointer), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED)
        return nullptr;
    const auto* t = static_cast<const ProcessSingleton::GlobalPointer*>(p);
    const ProcessSingleton::ObjectRegistry* r = nullptr;
    int mine = 0;
    for (uint64_t i = 0; i < t->count; ++i)
        if (t->processes[i].pid == static_cast<uint64_t>(getpid())) {
            r = reinterpret_cast<const ProcessSingleton::ObjectRegistry*>(t->processes[i].registry);
            ++mine;
        }
    std::printf("own-process-entries=%d\n", mine);
    munmap(p, sizeof(ProcessSingleton::GlobalPointer));
    return r;
}

int globalData(const std::string& lib, const std::string& dir)
{
    const std::string a = dir + "/libcopy-a.so", b = dir + "/libcopy-b.so";
    if (!copyFile(lib, a) || !copyFile(lib, b))
        return 4;
    void* ha = open(a);
    void* hb = open(b);
    void* ga = symbol<InstanceFn>(ha, "_ZN2vq10GlobalData8instanceEv")();
    void* gb = symbol<InstanceFn>(hb, "_ZN2vq10GlobalData8instanceEv")();
    std::printf("same-global-data=%d\n", ga != nullptr && ga == gb);
    if (const auto* r = ownRegistry())
        for (uint64_t i = 0; i < r->count; ++i)
            if (std::strcmp(r->entries[i].name, "GlobalData") == 0)
                std::printf("GlobalData size=%llu count=%llu\n", static_cast<unsigned long long>(r->entries[i].size),
                            static_cast<unsigned long long>(r->entries[i].refCount));
    dlclose(hb);
    dlclose(ha);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string mode = argv[1], lib = argv[2];
    if (mode == "two-copies" && argc == 4)
        return twoCopies(lib, argv[3]);
    if (mode == "global-data" && argc == 4)
        return globalData(lib, argv[3]);
    if (mode == "preset" && argc == 4) {
        setenv(varName().c_str(), argv[3], 1);
        dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
        std::printf("loaded\n");
        return 0;
    }
    if (mode == "block95" || mode == "unreadable") {
        void* block = nullptr;
        if (mode == "block95") {
            auto* words = static_cast<uint64_t*>(std::calloc(12, sizeof(uint64_t)));
            words[0] = 95;
            words[1] = KVSingletonRegistry::kLayoutTag;
            block = words;
        } else {
            block = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        }
        char text[32];
        std::snprintf(text, sizeof text, "%p", block);
        setenv(varName().c_str(), text, 1);
        void* h = open(lib);
        void* reg = symbol<InstanceFn>(h, "_ZN19KVSingletonRegistry8instanceEv")();
        const char* now = getenv(varName().c_str());
        char expected[32];
        std::snprintf(expected, sizeof expected, "%p", reg);
        std::printf("replaced=%d\n", reg != block && now && std::strcmp(now, text) != 0);
        std::printf("published-is-new=%d\n", now && std::strcmp(now, expected) == 0);
        if (mode == "block95")
            std::printf("block-untouched=%d\n", static_cast<uint64_t*>(block)[0] == 95);
        dlclose(h);
        if (mode == "block95")
            std::free(block);
        return 0;
    }
    return 2;
}
