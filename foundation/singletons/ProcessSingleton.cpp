// Finding or creating each once-per-process record, in the external registry library or the object registry.
#include "foundation/singletons/ProcessSingleton.h"

#include "foundation/env/KVEnvironmentVariables.h"
#include "foundation/os/OsHelpers.h"
#include "foundation/os/ProcessExit.h"
#include "foundation/singletons/ObjectRegistry.h"
#include "foundation/singletons/PageMemory.h"
#include "foundation/singletons/KVSingletonRegistry.h"
#include "foundation/text/BoolWord.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ProcessSingleton {

namespace {

// Per library copy.
// Lock order: copyMutex, then a registry's table mutex (lockTable), then the
// segment semaphore (held from GlobalPointer::open to close; release takes it
// under the table mutex, acquire without). A record's constructor runs under
// the table mutex and may take EnvMutex, a leaf.
std::mutex& copyMutex()
{
    static std::mutex m;
    return m;
}
ObjectRegistry* cachedRegistry = nullptr;
bool cachedIsPrivate = false;
bool loadFailed = false;
bool privateWarned = false;
std::string& segmentSuffix()
{
    static std::string s;
    return s;
}

// The private registry's key when the shared table is refused.
constexpr const char* kPrivateRegistryKey = "ProcessSingleton::ObjectRegistry";

size_t padToPages(size_t size)
{
    const size_t page = vq::page_size();
    return (size + page - 1) / page * page;
}

// Owned by us, and no access for group or others. A segment or semaphore
// that another user can write (or planted under our name) is refused and the
// process keeps a registry of its own: following an address that a stranger
// wrote into the table would hand the process memory chosen by them.
bool isPrivate(const struct stat& st) { return st.st_uid == geteuid() && (st.st_mode & 077) == 0; }

void warnNotPrivate(const std::string& what)
{
    if (privateWarned)
        return;
    privateWarned = true;
    std::fprintf(stderr,
                 "WARNING: ORRERY - %s is not private to this user; this process keeps its object "
                 "registry to itself.\n",
                 what.c_str());
}

std::string semaphoreName(const std::string& segment) { return segment + "_lk"; }

// Reads the recorded lock holder without taking the lock; false when none.
bool readHolder(const std::string& segment, uint64_t* pid, uint64_t* startTime)
{
    const int fd = shm_open(segment.c_str(), O_RDONLY, 0);
    if (fd < 0)
        return false;
    struct stat st;
    void* p = MAP_FAILED;
    if (fstat(fd, &st) == 0 && isPrivate(st) && static_cast<size_t>(st.st_size) >= GlobalPointer::kSize)
        p = mmap(nullptr, GlobalPointer::kSize, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED)
        return false;
    const auto* t = static_cast<const GlobalPointer*>(p);
    *pid = t->holderPid;
    *startTime = t->holderStartTime;
    munmap(p, GlobalPointer::kSize);
    return *pid != 0;
}

bool holderAlive(uint64_t pid, uint64_t startTime)
{
    if (isProcessGone(static_cast<pid_t>(pid)))
        return false;
    uint64_t actual = 0;
    return readStartTimeOf(static_cast<pid_t>(pid), &actual) && actual == startTime;
}

ObjectRegistry* newRegistry()
{
    void* p = vq::page_alloc(ObjectRegistry::kSize, vq::PAGE_READ_WRITE);
    if (!p)
        ObjectRegistry::fatal("out of memory");
    return static_cast<ObjectRegistry*>(p);
}

// The process's private registry, shared by the copies of this process
// through the singleton registry.
ObjectRegistry* privateRegistry()
{
    if (void* found = KVSingletonRegistry::find(kPrivateRegistryKey, false))
        return static_cast<ObjectRegistry*>(found);
    ObjectRegistry* r = newRegistry();
    KVSingletonRegistry::add(kPrivateRegistryKey, r);
    return r;
}

void onExitHandler() { GlobalPointer::onExit(); }

// Steps 3 and 4 of acquire: the process's registry from the shared table.
ObjectRegistry* obtainRegistry(bool* isPrivateOut)
{
    GlobalPointer* table = GlobalPointer::open();
    if (!table) {
        *isPrivateOut = true;
        return privateRegistry();
    }
    *isPrivateOut = false;
    ObjectRegistry* r = nullptr;
    if (ProcessEntry* own = table->findOwnEntry()) {
        r = reinterpret_cast<ObjectRegistry*>(own->registry);
    } else {
        if (table->count >= GlobalPointer::kMaxProcesses) {
            GlobalPointer::close(table);
            GlobalPointer::fatal("process table full");
        }
        r = newRegistry();
        table->processes[table->count++] =
            ProcessEntry{static_cast<uint64_t>(getpid()), readProcessStartTime(), reinterpret_cast<uint64_t>(r)};
        std::atexit(onExitHandler);
    }
    GlobalPointer::close(table);
    return r;
}

void lockTable(ObjectRegistry* r) { pthread_mutex_lock(&r->mutex); }
void unlockTable(ObjectRegistry* r) { pthread_mutex_unlock(&r->mutex); }

ObjectRegistry* externalTable(ExternalRegistry* ext) { return static_cast<ObjectRegistry*>(ext->entry()); }

// Steps 5 and 6 of acquire, with the table's mutex held.
void acquireIn(ObjectRegistry* r, PointerBase* p, const char* name, size_t size, void (*construct)(PointerBase*))
{
    // Names are kept to 23 characters and compared whole.
    char key[sizeof(ObjectRegistryEntry::name)] = {};
    std::strncpy(key, name, sizeof key - 1);
    for (uint64_t i = 0; i < r->count; ++i) {
        ObjectRegistryEntry& e = r->entries[i];
        if (std::memcmp(e.name, key, sizeof key) != 0)
            continue;
        if (e.size != size) {
            unlockTable(r);
            ObjectRegistry::fatal("type mismatch");
        }
        ++e.refCount;
        p->object = reinterpret_cast<void*>(e.object);
        return;
    }
    if (r->count >= ObjectRegistry::kMaxEntries) {
        unlockTable(r);
        ObjectRegistry::fatal("registry full");
    }
    void* mem = vq::page_alloc(size, vq::PAGE_READ_WRITE);
    if (!mem) {
        unlockTable(r);
        ObjectRegistry::fatal("out of memory");
    }
    p->object = mem;
    construct(p);
    ObjectRegistryEntry& e = r->entries[r->count++];
    std::memcpy(e.name, key, sizeof key);
    e.size = size;
    e.refCount = 1;
    e.object = reinterpret_cast<uint64_t>(mem);
}

// Step 2 of release; true when the table has no entries left.
bool releaseIn(ObjectRegistry* r, PointerBase* p, size_t size, void (*destroy)(PointerBase*))
{
    for (uint64_t i = 0; i < r->count; ++i) {
        ObjectRegistryEntry& e = r->entries[i];
        if (e.object != reinterpret_cast<uint64_t>(p->object))
            continue;
        if (--e.refCount == 0) {
            r->entries[i] = r->entries[r->count - 1];
            std::memset(&r->entries[r->count - 1], 0, sizeof(ObjectRegistryEntry));
            --r->count;
            destroy(p);
            vq::page_free(p->object, size);
        }
        break;
    }
    p->object = nullptr;
    return r->count == 0;
}

} // namespace

// The registry code calls the protected hooks through this friend.
struct PointerAccess {
    static void construct(PointerBase* p) { p->constructObject(); }
    static void destroy(PointerBase* p) { p->destroyObject(); }
};

void setSegmentSuffixForTesting(const std::string& suffix) { segmentSuffix() = suffix; }

std::string segmentName() { return "/KV_GLB_ObjectRegistry" + std::to_string(getuid()) + segmentSuffix(); }

// ---- fatal paths

void fatalSystemCall(const std::string& call, bool withErrno)
{
    const int err = errno;
    std::fprintf(stderr, "FATAL ERROR: call to %s() failed", call.c_str());
    if (withErrno)
        std::fprintf(stderr, " [%d - %s]\n", err, std::strerror(err));
    else
        std::fprintf(stderr, "\n");
    vq::exit_process(1);
}

void ObjectRegistry::fatal(const char* text)
{
    std::fprintf(stderr, "FATAL ERROR: ORRERY - ObjectRegistry \"%s\"\n", text);
    vq::exit_process(1, vq::ExitKind::Abort);
}

void GlobalPointer::fatal(const char* text)
{
    std::fprintf(stderr, "FATAL ERROR: ORRERY - GlobalPointer \"%s\"\n", text);
    vq::exit_process(1, vq::ExitKind::Abort);
}

// ---- process queries

namespace {

enum class StatError { None, Open, Read, Field1, Comm, Fields };

StatError parseStartTime(pid_t pid, uint64_t* out)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return StatError::Open;
    char buf[1024];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    if (n == 0)
        return StatError::Read;
    buf[n] = '\0';
    int id = 0, pos = 0;
    if (std::sscanf(buf, "%d (%n", &id, &pos) != 1 || pos == 0)
        return StatError::Field1;
    const char* close = nullptr;
    for (size_t i = static_cast<size_t>(pos); i < n && i < static_cast<size_t>(pos) + 17; ++i)
        if (buf[i] == ')')
            close = buf + i;
    if (!close)
        return StatError::Comm;
    unsigned long long start = 0;
    if (std::sscanf(close, ") %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                    &start) != 1)
        return StatError::Fields;
    *out = start;
    return StatError::None;
}

} // namespace

uint64_t readProcessStartTime()
{
    const pid_t pid = getpid();
    uint64_t start = 0;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    switch (parseStartTime(pid, &start)) {
    case StatError::None:
        return start;
    case StatError::Open:
        fatalSystemCall("fopen(\"" + path + "\"...)", true);
    case StatError::Read:
        fatalSystemCall("fread", false);
    case StatError::Field1:
        fatalSystemCall(path + ": sscanf field 1", false);
    case StatError::Comm:
        fatalSystemCall(path + ": parsing comm field", false);
    case StatError::Fields:
        fatalSystemCall(path + ": sscanf fields 3-22", false);
    }
    return start;
}

bool readStartTimeOf(pid_t pid, uint64_t* startTime) { return parseStartTime(pid, startTime) == StatError::None; }

bool isProcessGone(pid_t pid)
{
    struct stat st;
    const std::string path = "/proc/" + std::to_string(pid);
    return stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// ---- shared segment and its semaphore

sem_t* ObjectRegistry::lockSegment(const std::string& segment)
{
    const std::string name = semaphoreName(segment);
    for (;;) {
        sem_t* sem = sem_open(name.c_str(), O_RDWR | O_CREAT, 0600, 1);
        if (sem == SEM_FAILED) {
            if (errno == EACCES || errno == EPERM) {
                warnNotPrivate("the semaphore " + name);
                return nullptr;
            }
            fatalSystemCall("sem_open", true);
        }
        struct stat st;
        const std::string file = "/dev/shm/sem." + name.substr(1);
        if (stat(file.c_str(), &st) != 0 || !isPrivate(st)) {
            sem_close(sem);
            warnNotPrivate("the semaphore " + name);
            return nullptr;
        }
        for (;;) {
            timespec deadline;
            if (clock_gettime(CLOCK_REALTIME, &deadline) != 0)
                fatalSystemCall("clock_gettime", true);
            deadline.tv_sec += 1;
            int rc;
            while ((rc = sem_timedwait(sem, &deadline)) != 0 && errno == EINTR) {
            }
            if (rc == 0)
                return sem;
            if (errno != ETIMEDOUT)
                fatalSystemCall("sem_timedwait", true);
            // A holder that is still running keeps its lock however long it
            // takes; only a lock left by an ended process is broken. Breaking
            // every lock after one second, as a timeout alone would, lets two
            // processes rewrite the shared table at once on a loaded machine
            // and lose entries. The holder is recorded in the reserved words,
            // so a table written by a build that records none is broken after
            // the second as before.
            uint64_t pid = 0, start = 0;
            if (readHolder(segment, &pid, &start) && holderAlive(pid, start))
                continue;
            break;
        }
        sem_post(sem);
        sem_close(sem);
        sem_unlink(name.c_str());
    }
}

void ObjectRegistry::unlockSegment(sem_t* sem)
{
    if (sem_post(sem) != 0)
        fatalSystemCall("sem_post", true);
    if (sem_close(sem) != 0)
        fatalSystemCall("sem_close", true);
}

void* ObjectRegistry::mapSegment(const std::string& segment, size_t size, uint64_t* handle)
{
    const size_t padded = padToPages(size);
    const int fd = shm_open(segment.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM) {
            warnNotPrivate("the shared table " + segment);
            return nullptr;
        }
        fatalSystemCall("shm_open", true);
    }
    struct stat st;
    if (fstat(fd, &st) != 0)
        fatalSystemCall("fstat", true);
    if (!isPrivate(st)) {
        ::close(fd);
        warnNotPrivate("the shared table " + segment);
        return nullptr;
    }
    if (static_cast<size_t>(st.st_size) != padded && ftruncate(fd, static_cast<off_t>(padded)) != 0) {
        shm_unlink(segment.c_str());
        fatalSystemCall("ftruncate", true);
    }
    void* p = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        shm_unlink(segment.c_str());
        fatalSystemCall("mmap", true);
    }
    *handle = 0;
    ::close(fd);
    return p;
}

void ObjectRegistry::unmapOnly(void* address, size_t size)
{
    if (munmap(address, padToPages(size)) != 0)
        fatalSystemCall("munmap", true);
}

void ObjectRegistry::unmapSegment(const std::string& segment, void* address, size_t size, uint64_t)
{
    unmapOnly(address, size);
    if (shm_unlink(segment.c_str()) != 0 && errno != ENOENT)
        fatalSystemCall("shm_unlink", true);
}

// ---- the shared table

GlobalPointer* GlobalPointer::open()
{
    const std::string segment = segmentName();
    sem_t* sem = ObjectRegistry::lockSegment(segment);
    if (!sem)
        return nullptr;
    uint64_t mapping = 0;
    auto* t = static_cast<GlobalPointer*>(ObjectRegistry::mapSegment(segment, kSize, &mapping));
    if (!t) {
        ObjectRegistry::unlockSegment(sem);
        return nullptr;
    }
    if (t->signature[0] == kSignature0 && t->signature[1] == kSignature1) {
        if (t->tableSize != kSize)
            fatal("table type mismatch");
    } else {
        std::memset(static_cast<void*>(t), 0, kSize);
        t->signature[0] = kSignature0;
        t->signature[1] = kSignature1;
        t->tableSize = kSize;
        t->registrySize = ObjectRegistry::kSize;
    }
    if (t->registrySize != ObjectRegistry::kSize)
        fatal("pointer type mismatch");
    if (t->mappingHandle != 0)
        fatal("unexpected handle in memory");
    t->lockHandle = reinterpret_cast<uint64_t>(sem);
    t->mappingHandle = mapping;
    t->holderPid = static_cast<uint64_t>(getpid());
    t->holderStartTime = readProcessStartTime();
    if (t->count > kMaxProcesses)
        t->count = kMaxProcesses;
    t->purge();
    return t;
}

// The table is unmapped at each close: every open maps it anew, so a mapping
// kept for the rest of the process would be one more per open.
void GlobalPointer::close(GlobalPointer* t)
{
    auto* sem = reinterpret_cast<sem_t*>(t->lockHandle);
    t->lockHandle = 0;
    t->mappingHandle = 0;
    t->holderPid = 0;
    t->holderStartTime = 0;
    ObjectRegistry::unmapOnly(t, kSize);
    ObjectRegistry::unlockSegment(sem);
}

void GlobalPointer::purge()
{
    const uint64_t self = static_cast<uint64_t>(getpid());
    const uint64_t start = readProcessStartTime();
    uint64_t i = 0;
    while (i < count) {
        const ProcessEntry& e = processes[i];
        const bool stale = e.pid == self ? e.startTime != start : isProcessGone(static_cast<pid_t>(e.pid));
        if (!stale) {
            ++i;
            continue;
        }
        processes[i] = processes[count - 1];
        processes[count - 1] = ProcessEntry{};
        --count;
    }
}

ProcessEntry* GlobalPointer::findOwnEntry()
{
    const uint64_t self = static_cast<uint64_t>(getpid());
    for (uint64_t i = 0; i < count; ++i)
        if (processes[i].pid == self)
            return &processes[i];
    return nullptr;
}

void GlobalPointer::removeOwnEntry()
{
    if (ProcessEntry* own = findOwnEntry()) {
        *own = processes[count - 1];
        processes[count - 1] = ProcessEntry{};
        --count;
    }
}

namespace {

// Removes this process from the table; the segment's name goes only when no
// live process is left in it. Removing it whenever one process leaves would
// give the next opener a fresh table without the entries of the processes
// still running, so a library copy loaded later into one of them would build
// a second registry beside the first and split its singletons.
void leaveTable()
{
    GlobalPointer* t = GlobalPointer::open();
    if (!t)
        return;
    t->removeOwnEntry();
    const bool empty = t->count == 0;
    auto* sem = reinterpret_cast<sem_t*>(t->lockHandle);
    t->lockHandle = 0;
    t->mappingHandle = 0;
    t->holderPid = 0;
    t->holderStartTime = 0;
    if (empty)
        ObjectRegistry::unmapSegment(segmentName(), t, GlobalPointer::kSize, 0);
    else
        ObjectRegistry::unmapOnly(t, GlobalPointer::kSize);
    ObjectRegistry::unlockSegment(sem);
}

} // namespace

void GlobalPointer::onExit() { leaveTable(); }

// ---- external registry library

bool loadSingletonRegistryLibrary(ExternalRegistry* reg)
{
    if (loadFailed)
        return false;
    std::string path;
    if (!KVEnvironmentVariables::get_env_default("ORRERY_SINGLETON_REGISTRY", path, false) || path.empty())
        path = "haldor_singleton_registry.so";
    std::ostringstream errors;
    void* h = vq::dl_open(nullptr, path, errors, true);
    if (h) {
        void* sym = vq::dl_symbol(h, "haldor_getSingletonRegistry");
        if (sym) {
            reg->entry = reinterpret_cast<void* (*)()>(sym);
            reg->handle = h;
            reg->loaded = true;
            return true;
        }
        std::fprintf(stderr, "%s\n", vq::dl_error_string().c_str());
        std::fputs("Symbols are missing from the haldor_singleton_registry library\nAre you using the most updated "
                   "library? Did you set the correct library path?\nIf yes, please contact Orrery support.\n"
                   "WARNING: Continuing without the shared object registry library.\n",
                   stderr);
        loadFailed = true;
        return false;
    }
    std::fprintf(stderr, "%s\n", errors.str().c_str());
    std::fputs("The haldor_singleton_registry dynamic library was not found.\nFor improved robustness, either copy "
               "the library in the executable folder\nor set the env. variable ORRERY_SINGLETON_REGISTRY to the "
               "full library path.\nWARNING: Continuing without the shared object registry library.\n",
               stderr);
    loadFailed = true;
    return false;
}

// ---- pointers

PointerBase::PointerBase()
{
    // The external library is loaded only when the user asks for it: a true
    // word in ORRERY_USE_SINGLETON_REGISTRY, or a library named while that
    // variable is unset. Trying the default name whenever the variable is
    // unset would load a library that nobody named (a default-named library
    // is code the user did not ask for) and, where none is installed, print
    // the five lines of the not-found warning at the start of every run,
    // into output that hosts and scripts read.
    std::string use, path;
    const bool useSet = KVEnvironmentVariables::get_env_default("ORRERY_USE_SINGLETON_REGISTRY", use, false);
    const bool pathSet =
        KVEnvironmentVariables::get_env_default("ORRERY_SINGLETON_REGISTRY", path, false) && !path.empty();
    if (!(useSet ? vq::parse_bool_word(use, nullptr) : pathSet))
        return;
    external = new ExternalRegistry;
    if (!loadSingletonRegistryLibrary(external)) {
        delete external;
        external = nullptr;
    }
}

PointerBase::~PointerBase() = default;

void PointerBase::acquire(const char* name, size_t size)
{
    std::lock_guard<std::mutex> guard(copyMutex());
    if (external) {
        ObjectRegistry* r = externalTable(external);
        lockTable(r);
        acquireIn(r, this, name, size, &PointerAccess::construct);
        unlockTable(r);
        return;
    }
    for (;;) {
        if (ObjectRegistry* r = cachedRegistry) {
            lockTable(r);
            if (!r->retired) {
                acquireIn(r, this, name, size, &PointerAccess::construct);
                unlockTable(r);
                return;
            }
            cachedRegistry = nullptr;
            unlockTable(r);
        }
        cachedRegistry = obtainRegistry(&cachedIsPrivate);
    }
}

void PointerBase::release(const char*, size_t size)
{
    std::lock_guard<std::mutex> guard(copyMutex());
    if (external) {
        ObjectRegistry* r = externalTable(external);
        lockTable(r);
        releaseIn(r, this, size, &PointerAccess::destroy);
        unlockTable(r);
        return;
    }
    ObjectRegistry* r = cachedRegistry;
    if (!r)
        throw std::system_error(EPERM, std::generic_category());
    lockTable(r);
    if (releaseIn(r, this, size, &PointerAccess::destroy) && !cachedIsPrivate) {
        leaveTable();
        r->retired = 1;
    }
    unlockTable(r);
}

} // namespace ProcessSingleton
