// Records that exist once per process although several copies of the
// library may be loaded. Each record lives in pages of its own and is found by
// name in one table per process: the table of an external registry library
// when the user asks for one, otherwise the process's ObjectRegistry, whose
// address every copy finds in a per-user shared-memory table.
#pragma once

#include "interfaces/Export.h"

#include <cstddef>
#include <new>
#include <string>

namespace ProcessSingleton {

struct PointerAccess;

// Name and size under which a type is registered; specialised per type.
template <class T>
struct Traits;

struct ExternalRegistry {
    void* (*entry)() = nullptr;
    void* handle = nullptr;
    bool loaded = false;
};

// Loads the external registry library into reg; false (after a warning, once
// per library copy) when it cannot be loaded.
PYX_EXPORT bool loadSingletonRegistryLibrary(ExternalRegistry* reg);

class PYX_EXPORT PointerBase {
public:
    PointerBase();
    virtual ~PointerBase();
    PointerBase(const PointerBase&) = delete;
    PointerBase& operator=(const PointerBase&) = delete;

    void acquire(const char* name, size_t size);
    void release(const char* name, size_t size);

    void* object = nullptr;
    ExternalRegistry* external = nullptr;

protected:
    virtual void constructObject() = 0;
    virtual void destroyObject() = 0;

private:
    friend struct PointerAccess;
};

template <class T>
class Pointer : public PointerBase {
public:
    Pointer()
    {
        static_assert(sizeof(T) <= Traits<T>::size, "the registered size must hold the object");
        acquire(Traits<T>::name, Traits<T>::size);
    }
    ~Pointer() override
    {
        if (object)
            release(Traits<T>::name, Traits<T>::size);
        delete external;
        external = nullptr;
    }

    T* get() const { return static_cast<T*>(object); }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }

protected:
    void constructObject() override { new (object) T(); }
    void destroyObject() override { static_cast<T*>(object)->~T(); }
};

// Tests only: keeps their shared-memory names apart from real ones.
void setSegmentSuffixForTesting(const std::string& suffix);
// "/KV_GLB_ObjectRegistry<uid>" plus the test suffix.
std::string segmentName();

} // namespace ProcessSingleton
