// Layouts shared between library copies (ObjectRegistry) and between the
// processes of one user (the GlobalPointer table). Internal to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <semaphore.h>
#include <string>
#include <sys/types.h>

namespace ProcessSingleton {

struct ObjectRegistryEntry {
    char name[24];
    uint64_t size;
    uint64_t refCount;
    uint64_t object;
};

struct ObjectRegistry {
    static constexpr size_t kMaxEntries = 680;
    static constexpr size_t kSize = 32704;

    union {
        pthread_mutex_t mutex; // all zero: an unlocked default mutex
        uint8_t mutexBytes[48];
    };
    uint8_t retired;
    uint8_t reserved[7];
    uint64_t count;
    ObjectRegistryEntry entries[kMaxEntries];

    // The semaphore guarding the shared table, held; null when the
    // semaphore is not private to this user.
    static sem_t* lockSegment(const std::string& segment);
    static void unlockSegment(sem_t* sem);
    // Null when the segment is not private to this user.
    static void* mapSegment(const std::string& segment, size_t size, uint64_t* handle);
    static void unmapSegment(const std::string& segment, void* address, size_t size, uint64_t handle);
    static void unmapOnly(void* address, size_t size);
    [[noreturn]] static void fatal(const char* text);
};

struct ProcessEntry {
    uint64_t pid;
    uint64_t startTime;
    uint64_t registry;
};

struct GlobalPointer {
    static constexpr uint64_t kSignature0 = 0x3e4b92d7c6158a0fULL;
    static constexpr uint64_t kSignature1 = ~kSignature0;
    static constexpr size_t kSize = 16368;
    static constexpr size_t kMaxProcesses = 679;

    uint64_t signature[2];
    uint64_t tableSize;
    uint64_t registrySize;
    uint64_t lockHandle;
    uint64_t count;
    ProcessEntry processes[kMaxProcesses];
    // Holder of the lock (pid, start time), so that waiters break the lock
    // only when its holder is gone.
    uint64_t holderPid;
    uint64_t holderStartTime;
    uint64_t mappingHandle;

    // Locked and mapped table, purged of ended processes; null when the
    // shared table cannot be used privately.
    static GlobalPointer* open();
    static void close(GlobalPointer* table);
    static void onExit();
    [[noreturn]] static void fatal(const char* text);

    void purge();
    void removeOwnEntry();
    ProcessEntry* findOwnEntry();
};

static_assert(sizeof(ObjectRegistryEntry) == 48);
static_assert(offsetof(ObjectRegistry, retired) == 48);
static_assert(offsetof(ObjectRegistry, count) == 56);
static_assert(offsetof(ObjectRegistry, entries) == 64);
static_assert(sizeof(ObjectRegistry) == ObjectRegistry::kSize);
static_assert(sizeof(ProcessEntry) == 24);
static_assert(offsetof(GlobalPointer, lockHandle) == 32);
static_assert(offsetof(GlobalPointer, count) == 40);
static_assert(offsetof(GlobalPointer, processes) == 48);
static_assert(offsetof(GlobalPointer, holderPid) == 16344);
static_assert(offsetof(GlobalPointer, mappingHandle) == 16360);
static_assert(sizeof(GlobalPointer) == GlobalPointer::kSize);

uint64_t readProcessStartTime();
// Start time of another process; false when it cannot be read.
bool readStartTimeOf(pid_t pid, uint64_t* startTime);
bool isProcessGone(pid_t pid);
[[noreturn]] void fatalSystemCall(const std::string& call, bool withErrno);

} // namespace ProcessSingleton
