// Bindings of behaviours to member functions, call ids, and the behaviour
// lists that connectors compose from them.
#pragma once

#include "interfaces/Export.h"

#include <cstdint>
#include <cstring>
#include <ostream>
#include <type_traits>
#include <utility>
#include <vector>

namespace vq {

class ConnectorBase;

// The bytes of a member-function pointer of any class and signature, kept
// so that bindings of different classes fit one list and compare as the
// pointers themselves would.
struct MemberFunctionBytes {
    static constexpr std::size_t kSize = 2 * sizeof(void*);
    alignas(void*) unsigned char bytes[kSize] = {};

    template <class F>
    static MemberFunctionBytes from(F f)
    {
        static_assert(std::is_member_function_pointer_v<F>);
        static_assert(sizeof(F) <= kSize, "member-function pointer larger than expected");
        MemberFunctionBytes m;
        if (f != nullptr) // null pointers all compare equal: keep them all zero
            std::memcpy(m.bytes, &f, sizeof(F));
        return m;
    }
    template <class F>
    F as() const
    {
        F f;
        std::memcpy(&f, bytes, sizeof(F));
        return f;
    }
    bool operator==(const MemberFunctionBytes& o) const { return std::memcmp(bytes, o.bytes, kSize) == 0; }
    bool operator<(const MemberFunctionBytes& o) const { return std::memcmp(bytes, o.bytes, kSize) < 0; }
};

// One bound behaviour: an object and a member function of its class. The
// binding is called with the signature it was made with; a virtual member
// function runs on the object's dynamic type.
class Binding {
public:
    using Thunk = void (*)();

    Binding() = default;

    // obj may be of a class derived from the one that declares fn.
    template <class O, class C, class R, class... A>
    Binding(O* obj, R (C::*fn)(A...))
        : object(static_cast<void*>(static_cast<C*>(obj))), thunk(reinterpret_cast<Thunk>(&call<C, R, A...>)),
          function(MemberFunctionBytes::from(fn))
    {}
    template <class O, class C, class R, class... A>
    Binding(const O* obj, R (C::*fn)(A...) const)
        : object(const_cast<void*>(static_cast<const void*>(static_cast<const C*>(obj)))),
          thunk(reinterpret_cast<Thunk>(&callConst<C, R, A...>)), function(MemberFunctionBytes::from(fn))
    {}

    // Equal objects and equal member-function pointers.
    bool operator==(const Binding& o) const { return object == o.object && function == o.function; }
    bool operator!=(const Binding& o) const { return !(*this == o); }

    void* getObject() const { return object; }
    const MemberFunctionBytes& getFunction() const { return function; }

    // Calls the member function; R and A must be the signature the binding
    // was made with.
    template <class R, class... A>
    R invoke(A... a) const
    {
        return reinterpret_cast<R (*)(const Binding&, A...)>(thunk)(*this, std::forward<A>(a)...);
    }

private:
    // For a class without virtual functions GCC may still see the virtual
    // branch of the member-function-pointer call read a vtable pointer past
    // a small object; that branch is never taken for such a class.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif
    template <class C, class R, class... A>
    static R call(const Binding& b, A... a)
    {
        return (static_cast<C*>(b.object)->*b.function.template as<R (C::*)(A...)>())(std::forward<A>(a)...);
    }
    template <class C, class R, class... A>
    static R callConst(const Binding& b, A... a)
    {
        return (static_cast<const C*>(b.object)->*b.function.template as<R (C::*)(A...) const>())(
            std::forward<A>(a)...);
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

    void* object = nullptr;
    Thunk thunk = nullptr;
    MemberFunctionBytes function;
};

// The connector's call: the fast path of a connector is one of these.
template <class R, class... A>
inline R invokeMemberBehaviour(const Binding& b, A... a)
{
    return b.template invoke<R, A...>(std::forward<A>(a)...);
}

// Identifies one dispatch of call-id behaviours: the connector that was
// called and its serial for that call.
struct CallId {
    static constexpr uint64_t kSpecial = ~uint64_t(0);
    ConnectorBase* owner = nullptr;
    uint64_t serial = 0;
};

// "<owner address>:<serial>", or "<owner address>:SPECIAL" for the all-ones serial.
PYX_EXPORT void printCallId(std::ostream& os, const CallId& id);

// The call-id behaviours and the normal behaviours, each in call order.
class PYX_EXPORT BehaviourList {
public:
    std::vector<Binding> callIdBehaviours;
    std::vector<Binding> normalBehaviours;

    void clear();
    // Appends other's entries after this list's entries of the same kind.
    void append(const BehaviourList& other);
    void removeNormal(const Binding& b);
    void removeCallId(const Binding& b);
    bool empty() const { return callIdBehaviours.empty() && normalBehaviours.empty(); }
};

// A binding record that a connector owns and frees with a plain delete,
// found again by its key.
struct OwnedBinding {
    struct Key {
        uintptr_t first = 0;
        uintptr_t second = 0;
        MemberFunctionBytes function;

        bool operator==(const Key& o) const { return first == o.first && second == o.second && function == o.function; }
        // By the second word, then the member function, then the first word.
        bool operator<(const Key& o) const
        {
            if (second != o.second)
                return second < o.second;
            if (!(function == o.function))
                return function < o.function;
            return first < o.first;
        }
    };

    Key key;
    Binding binding;
};

// Removes the first binding equal to b, if any.
void removeFirst(std::vector<Binding>& v, const Binding& b);

} // namespace vq
