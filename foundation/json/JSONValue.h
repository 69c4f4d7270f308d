// The framework's in-memory JSON value: a 32-bit type tag and a 64-bit
// payload, the number itself or the pointer to the string, member table or
// element sequence that the value owns. Those parts and the tables' blocks
// come from JSONBlockPool, which makes and frees them far faster than the
// general heap in the numbers a large document needs.
#pragma once

#include "foundation/json/JSONAllocator.h"
#include "foundation/json/JSONSortedMembers.h"
#include "interfaces/Export.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace vq {

class PYX_EXPORT JSONValue {
public:
    enum Type : uint32_t {
        String = 0,
        Unsigned = 1,
        Negative = 2,
        Float = 3,
        Object = 4,
        Array = 5,
        True = 6,
        False = 7,
        Null = 8,
    };

    // Members ordered by key bytes compared as unsigned (std::string's order),
    // in one block: adding or removing a member moves the others.
    using ObjectMap = JSONSortedMembers<JSONValue>;
    using ArrayVector = std::vector<JSONValue, JSONAllocator<JSONValue>>;

    // Base of every failure of the JSON and checkpoint code.
    class PYX_EXPORT SerializationException : public std::exception {
    public:
        explicit SerializationException(std::string message);
        ~SerializationException() override;
        const char* what() const noexcept override;

    private:
        std::string m_message;
    };

    // An operation met a value of another kind.
    class PYX_EXPORT WrongType : public SerializationException {
    public:
        WrongType(uint32_t expected, uint32_t actual);
        ~WrongType() override;
        uint32_t expected() const { return m_expected; }
        uint32_t actual() const { return m_actual; }

    private:
        uint32_t m_expected;
        uint32_t m_actual;
    };

    // An array index not below the size, or a read-only lookup of a missing key.
    class PYX_EXPORT OutOfRange : public SerializationException {
    public:
        OutOfRange(size_t index, size_t size);
        explicit OutOfRange(const std::string& key);
        ~OutOfRange() override;
    };

    // The stored integer lies above the target type's range.
    class PYX_EXPORT Overflow : public SerializationException {
    public:
        Overflow(uint64_t value, bool isSigned, unsigned widthBytes);
        ~Overflow() override;
    };

    // The stored integer lies below the target type's range.
    class PYX_EXPORT Underflow : public SerializationException {
    public:
        Underflow(int64_t value, bool isSigned, unsigned widthBytes);
        ~Underflow() override;
    };

    JSONValue() noexcept : m_type(Null) {}
    JSONValue(const char* s);
    JSONValue(const std::string& s);
    JSONValue(std::string&& s);
    JSONValue(bool b) noexcept : m_type(b ? True : False) {}
    JSONValue(uint32_t v) noexcept : m_type(Unsigned) { m_u.u = v; }
    JSONValue(uint64_t v) noexcept : m_type(Unsigned) { m_u.u = v; }
    JSONValue(int32_t v) noexcept : JSONValue(static_cast<int64_t>(v)) {}
    JSONValue(int64_t v) noexcept : m_type(v < 0 ? Negative : Unsigned) { m_u.i = v; }
    // Whole numbers within the integer ranges become integers; see the .cpp.
    JSONValue(double d) noexcept;

    static JSONValue makeObject();
    // count nulls; a count the platform cannot hold raises std::length_error.
    static JSONValue makeArray(size_t count);

    JSONValue(const JSONValue& other);
    JSONValue(JSONValue&& other) noexcept : m_type(other.m_type) { takeFrom(other); }
    // Copies first, then releases: safe for v = v["k"] and for self-assignment.
    JSONValue& operator=(const JSONValue& other);
    JSONValue& operator=(JSONValue&& other) noexcept;
    ~JSONValue()
    {
        if (ownsStorage(m_type))
            releaseStorage();
    }

    uint32_t type() const { return m_type; }

    // Scalar reads; each raises WrongType (and Overflow/Underflow for integers).
    const std::string& asString() const;
    std::string& asString();
    bool asBool() const;
    uint8_t asUInt8() const;
    uint16_t asUInt16() const;
    uint32_t asUInt32() const;
    uint64_t asUInt64() const;
    int8_t asInt8() const;
    int16_t asInt16() const;
    int32_t asInt32() const;
    int64_t asInt64() const;
    double asDouble() const;

    // Object access; WrongType(Object) on any other kind, null included.
    JSONValue& operator[](const char* key);
    JSONValue& operator[](const std::string& key);
    JSONValue& operator[](std::string&& key);
    // Missing key: OutOfRange.
    const JSONValue& operator[](const std::string& key) const;
    const JSONValue& operator[](const char* key) const;
    bool hasKey(const char* key) const;
    bool hasKey(const std::string& key) const;
    // Inserts copies when key is absent; an existing member is left untouched.
    std::pair<ObjectMap::iterator, bool> insert(const std::string& key, const JSONValue& value);
    ObjectMap::iterator objectBegin();
    ObjectMap::iterator objectEnd();
    ObjectMap::const_iterator objectBegin() const;
    ObjectMap::const_iterator objectEnd() const;
    size_t objectSize() const;
    ObjectMap& asObject();
    const ObjectMap& asObject() const;

    // Array access; WrongType(Array) on any other kind.
    JSONValue& operator[](size_t index);
    const JSONValue& operator[](size_t index) const;
    JSONValue& operator[](int index) { return (*this)[static_cast<size_t>(index)]; }
    const JSONValue& operator[](int index) const { return (*this)[static_cast<size_t>(index)]; }
    // Appends a deep copy; returns *this so appends chain.
    JSONValue& append(const JSONValue& value);
    JSONValue& append(JSONValue&& value);
    ArrayVector::iterator arrayBegin();
    ArrayVector::iterator arrayEnd();
    ArrayVector::const_iterator arrayBegin() const;
    ArrayVector::const_iterator arrayEnd() const;
    size_t arraySize() const;
    ArrayVector& asArray();
    const ArrayVector& asArray() const;

    // Comparisons never raise; mismatched kinds compare unequal.
    bool operator==(const char* s) const;
    bool operator==(uint64_t v) const;
    bool operator==(int64_t v) const;
    bool operator==(uint32_t v) const { return *this == static_cast<uint64_t>(v); }
    bool operator==(int32_t v) const { return *this == static_cast<int64_t>(v); }
    bool operator==(double d) const;
    bool operator==(const JSONValue& other) const;

    // The word used in messages for a tag ("string", "integer", ..., "invalid").
    static const char* typeWord(uint32_t tag);

private:
    friend class JSONBufferParser; // builds values in place

    static bool ownsStorage(uint32_t t) { return t == String || t == Object || t == Array; }
    // Moves other's payload (a number or the owning pointer) into this one,
    // whose tag is already other's, and leaves other null.
    void takeFrom(JSONValue& other) noexcept
    {
        m_u.u = other.m_u.u;
        other.m_type = Null;
        other.m_u.u = 0;
    }
    void release() noexcept
    {
        if (ownsStorage(m_type))
            releaseStorage();
        m_type = Null;
        m_u.u = 0;
    }
    void releaseStorage() noexcept;
    void copyFrom(const JSONValue& other);
    // An owned part made in and freed to the pool.
    template <typename T, typename... Args>
    static T* makePart(Args&&... args)
    {
        void* p = JSONBlockPool::allocate(sizeof(T));
        try {
            return ::new (p) T(std::forward<Args>(args)...);
        } catch (...) {
            JSONBlockPool::deallocate(p, sizeof(T));
            throw;
        }
    }
    template <typename T>
    static void freePart(T* p) noexcept
    {
        p->~T();
        JSONBlockPool::deallocate(p, sizeof(T));
    }
    ObjectMap& objectRef();
    const ObjectMap& objectRef() const;
    ArrayVector& arrayRef();
    const ArrayVector& arrayRef() const;

    // A 32-bit tag and a 64-bit payload: the number itself, or the one
    // owning pointer to the string, member map or elements named by m_type
    // (never null then). The scalars and null keep u zero when unused.
    uint32_t m_type;
    union Payload {
        uint64_t u;
        int64_t i;
        double d;
        std::string* s;
        ObjectMap* o;
        ArrayVector* a;
    } m_u{0};
};

} // namespace vq
