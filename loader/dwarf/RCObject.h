// Intrusive reference counting for the debug-information tree nodes.
#pragma once

#include <cstdint>
#include <utility>

// Count starts at 1 when the object is made; the last release deletes it.
class RCObject {
public:
    RCObject() = default;
    RCObject(const RCObject&) = delete;
    RCObject& operator=(const RCObject&) = delete;
    virtual ~RCObject() = default;

    void AddReference() { ++refCount; }
    void ReleaseReference()
    {
        if (--refCount == 0)
            delete this;
    }
    uint32_t GetReferenceCount() const { return refCount; }

private:
    uint32_t refCount = 1;
};

// Counted reference; null allowed. Adopt() takes over the creator's count.
template <class T>
class RCPtr {
public:
    RCPtr() = default;
    RCPtr(std::nullptr_t) {}
    explicit RCPtr(T* p) : ptr(p)
    {
        if (ptr)
            ptr->AddReference();
    }
    RCPtr(const RCPtr& o) : RCPtr(o.ptr) {}
    RCPtr(RCPtr&& o) noexcept : ptr(std::exchange(o.ptr, nullptr)) {}
    template <class U>
    RCPtr(const RCPtr<U>& o) : RCPtr(static_cast<T*>(o.get()))
    {}
    ~RCPtr() { reset(); }

    RCPtr& operator=(const RCPtr& o)
    {
        RCPtr copy(o);
        swap(copy);
        return *this;
    }
    RCPtr& operator=(RCPtr&& o) noexcept
    {
        RCPtr moved(std::move(o));
        swap(moved);
        return *this;
    }
    RCPtr& operator=(std::nullptr_t)
    {
        reset();
        return *this;
    }

    static RCPtr Adopt(T* p)
    {
        RCPtr r;
        r.ptr = p;
        return r;
    }

    void reset()
    {
        if (T* old = std::exchange(ptr, nullptr))
            old->ReleaseReference();
    }
    void swap(RCPtr& o) noexcept { std::swap(ptr, o.ptr); }

    T* get() const { return ptr; }
    T* operator->() const { return ptr; }
    T& operator*() const { return *ptr; }
    explicit operator bool() const { return ptr != nullptr; }
    bool operator==(const RCPtr& o) const { return ptr == o.ptr; }

private:
    T* ptr = nullptr;
};
