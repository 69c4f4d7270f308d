// JSON value: construction, ownership, checked reads and deep comparison.
#include "foundation/json/JSONValue.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace vq {

namespace {

// Both bounds are powers of two, which a double holds exactly. The largest uint64_t, 2^64 - 1,
// would round up to 2^64 as a double, so range tests use "below 2^64" instead of "at most the
// maximum".
constexpr double kTwo64 = 18446744073709551616.0;
constexpr double kTwo63 = 9223372036854775808.0;

// Builds the type name for range messages from the byte width: (false, 1) gives "uint8", (true, 4)
// gives "int32".
std::string widthWord(bool isSigned, unsigned widthBytes)
{
    return std::string(isSigned ? "" : "u") + "int" + std::to_string(widthBytes * 8u);
}

// The integer a whole double stands for, when it lies within the integer ranges.
// Returns the tag (Unsigned or Negative) or Float when it does not. A double
// is whole exactly when converting it to the integer type and back gives it
// again (every double of 2^52 and above is whole); NaN fails both ranges, the
// infinities lie outside them, and -0.0 is the unsigned 0.
uint32_t classifyDouble(double d, uint64_t& u, int64_t& i)
{
    // u is written only with the tag Unsigned and i only with Negative; on Float both keep what
    // the caller put there.
    if (d >= 0) {
        // The range test must come before the cast: converting a double outside the target's range
        // to an integer is undefined. Within range the cast truncates, so 2.5 becomes 2, compares
        // unequal to 2.5 and stays Float.
        if (d < kTwo64) {
            const uint64_t whole = static_cast<uint64_t>(d);
            if (static_cast<double>(whole) == d) {
                u = whole;
                return JSONValue::Unsigned;
            }
        }
        return JSONValue::Float;
    }
    // -2^63 itself is allowed, being the smallest int64_t. A value such as -0.5 truncates to 0 and
    // fails the comparison below, so Negative is never returned with a zero.
    if (d >= -kTwo63) {
        const int64_t whole = static_cast<int64_t>(d);
        if (static_cast<double>(whole) == d) {
            i = whole;
            return JSONValue::Negative;
        }
    }
    return JSONValue::Float;
}

} // namespace

// ---- exceptions ----

JSONValue::SerializationException::SerializationException(std::string message) : m_message(std::move(message)) {}
JSONValue::SerializationException::~SerializationException() = default;
// The pointer refers to the exception's own string and is valid only while that exception lives.
const char* JSONValue::SerializationException::what() const noexcept { return m_message.c_str(); }

// The message is built from the parameters because the base is constructed before m_expected and
// m_actual are set. The tags are kept so that a handler can tell Unsigned from Negative, which the
// text calls "integer" alike.
JSONValue::WrongType::WrongType(uint32_t expected, uint32_t actual)
    : SerializationException(std::string("tried to access value of type ") + typeWord(actual) + " as " +
                             typeWord(expected)),
      m_expected(expected), m_actual(actual)
{}
JSONValue::WrongType::~WrongType() = default;

JSONValue::OutOfRange::OutOfRange(size_t index, size_t size)
    : SerializationException("JSON array index out of range (index " + std::to_string(index) + " but array size " +
                             std::to_string(size) + ")")
{}
JSONValue::OutOfRange::OutOfRange(const std::string& key)
    : SerializationException("JSON object has no key \"" + key + "\"")
{}
JSONValue::OutOfRange::~OutOfRange() = default;

JSONValue::Overflow::Overflow(uint64_t value, bool isSigned, unsigned widthBytes)
    : SerializationException("Value " + std::to_string(value) + " is too large for " + widthWord(isSigned, widthBytes))
{}
JSONValue::Overflow::~Overflow() = default;

JSONValue::Underflow::Underflow(int64_t value, bool isSigned, unsigned widthBytes)
    : SerializationException("Value " + std::to_string(value) + " is too small for " + widthWord(isSigned, widthBytes))
{}
JSONValue::Underflow::~Underflow() = default;

// Accepts any number, not just the tags of Type, and returns a string literal, so the result is
// never null and needs no freeing.
const char* JSONValue::typeWord(uint32_t tag)
{
    switch (tag) {
    case String:
        return "string";
    case Unsigned:
    case Negative:
        return "integer";
    case Float:
        return "floating point";
    case Object:
        return "object";
    case Array:
        return "array";
    case True:
        return "true";
    case False:
        return "false";
    case Null:
        return "null";
    default:
        return "invalid";
    }
}

// ---- construction and ownership ----

JSONValue::JSONValue(const char* s) : m_type(String) { m_u.s = makePart<std::string>(s ? s : ""); }

JSONValue::JSONValue(const std::string& s) : m_type(String) { m_u.s = makePart<std::string>(s); }

JSONValue::JSONValue(std::string&& s) : m_type(String) { m_u.s = makePart<std::string>(std::move(s)); }

JSONValue::JSONValue(double d) noexcept
{
    uint64_t u = 0;
    int64_t i = 0;
    m_type = classifyDouble(d, u, i);
    if (m_type == Unsigned)
        m_u.u = u;
    else if (m_type == Negative)
        m_u.i = i;
    else
        m_u.d = d;
}

JSONValue JSONValue::makeObject()
{
    JSONValue v;
    // The tag is set only once the part exists. If makePart raises, v is still null and its
    // destructor frees nothing.
    v.m_u.o = makePart<ObjectMap>();
    v.m_type = Object;
    return v;
}

JSONValue JSONValue::makeArray(size_t count)
{
    JSONValue v;
    v.m_u.a = makePart<ArrayVector>(count);
    v.m_type = Array;
    return v;
}

// Starts as null because copyFrom overwrites the payload without releasing an earlier one.
JSONValue::JSONValue(const JSONValue& other) : m_type(Null) { copyFrom(other); }

void JSONValue::copyFrom(const JSONValue& other)
{
    // Caller guarantees *this is null; on failure it stays null.
    switch (other.m_type) {
    case String:
        m_u.s = makePart<std::string>(*other.m_u.s);
        break;
    case Object:
        // Copying the table copies each member through the JSONValue copy constructor, so the copy
        // is deep and recursion follows the nesting.
        m_u.o = makePart<ObjectMap>(*other.m_u.o);
        break;
    case Array:
        m_u.a = makePart<ArrayVector>(*other.m_u.a);
        break;
    default:
        // Scalars own nothing, so the 64-bit payload is carried over as one word whichever kind of
        // number it holds.
        m_u.u = other.m_u.u;
        break;
    }
    // Set last: until the part has been made, this value must not claim to own one.
    m_type = other.m_type;
}

JSONValue& JSONValue::operator=(const JSONValue& other)
{
    if (this == &other)
        return *this;
    // If copying raises, *this has not been touched yet and keeps its old value.
    JSONValue copy(other); // other may live inside *this
    *this = std::move(copy);
    return *this;
}

JSONValue& JSONValue::operator=(JSONValue&& other) noexcept
{
    if (this == &other)
        return *this;
    // Detach other before releasing: it may be a member of *this.
    JSONValue detached(std::move(other));
    release();
    // takeFrom moves the payload only, so the tag has to be set first. It also makes detached
    // null, which keeps its destructor from freeing the part that now belongs here.
    m_type = detached.m_type;
    takeFrom(detached);
    return *this;
}

// Frees the owned part but leaves the tag and pointer as they were, so a caller that keeps the
// value alive must reset both, as release does. Destroying a table or sequence destroys the values
// in it, which free their own parts in turn.
void JSONValue::releaseStorage() noexcept
{
    switch (m_type) {
    case String:
        freePart(m_u.s);
        break;
    case Object:
        freePart(m_u.o);
        break;
    case Array:
        freePart(m_u.a);
        break;
    default:
        break;
    }
}

// ---- scalar reads ----

const std::string& JSONValue::asString() const
{
    if (m_type != String)
        throw WrongType(String, m_type);
    return *m_u.s;
}

std::string& JSONValue::asString()
{
    if (m_type != String)
        throw WrongType(String, m_type);
    return *m_u.s;
}

bool JSONValue::asBool() const
{
    if (m_type == True)
        return true;
    if (m_type == False)
        return false;
    // True stands for both booleans as the expected tag, so reading a null reports "tried to
    // access value of type null as true".
    throw WrongType(True, m_type);
}

namespace {

// u and i are the two views of the same payload; i is used only for Negative and u only for
// Unsigned, so the tag is tested before either is trusted as a number. For uint8_t, 200 is
// returned, 300 raises Overflow, -1 raises Underflow and a Float raises WrongType.
template <typename T>
T readUnsigned(uint32_t type, uint64_t u, int64_t i)
{
    if (type == JSONValue::Negative)
        throw JSONValue::Underflow(i, false, sizeof(T));
    if (type != JSONValue::Unsigned)
        throw JSONValue::WrongType(JSONValue::Unsigned, type);
    if (u > std::numeric_limits<T>::max())
        throw JSONValue::Overflow(u, false, sizeof(T));
    return static_cast<T>(u);
}

// Both integer tags can fit a signed type. For int8_t, Negative -128 is returned and -129 raises
// Underflow, while Unsigned 127 is returned and 200 raises Overflow.
template <typename T>
T readSigned(uint32_t type, uint64_t u, int64_t i)
{
    if (type == JSONValue::Negative) {
        if (i < std::numeric_limits<T>::min())
            throw JSONValue::Underflow(i, true, sizeof(T));
        return static_cast<T>(i);
    }
    if (type != JSONValue::Unsigned)
        throw JSONValue::WrongType(JSONValue::Unsigned, type);
    // The limit is converted to uint64_t so that both sides compare as unsigned; it is never
    // negative, so the conversion keeps its value.
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        throw JSONValue::Overflow(u, true, sizeof(T));
    return static_cast<T>(u);
}

} // namespace

uint8_t JSONValue::asUInt8() const { return readUnsigned<uint8_t>(m_type, m_u.u, m_u.i); }
uint16_t JSONValue::asUInt16() const { return readUnsigned<uint16_t>(m_type, m_u.u, m_u.i); }
uint32_t JSONValue::asUInt32() const { return readUnsigned<uint32_t>(m_type, m_u.u, m_u.i); }
uint64_t JSONValue::asUInt64() const { return readUnsigned<uint64_t>(m_type, m_u.u, m_u.i); }
int8_t JSONValue::asInt8() const { return readSigned<int8_t>(m_type, m_u.u, m_u.i); }
int16_t JSONValue::asInt16() const { return readSigned<int16_t>(m_type, m_u.u, m_u.i); }
int32_t JSONValue::asInt32() const { return readSigned<int32_t>(m_type, m_u.u, m_u.i); }
int64_t JSONValue::asInt64() const { return readSigned<int64_t>(m_type, m_u.u, m_u.i); }

// An integer is converted and then turned back to see whether the double kept it. 2^53 passes,
// while 2^53 + 1 rounds to 2^53, comes back different and raises WrongType instead of losing a
// digit silently.
double JSONValue::asDouble() const
{
    if (m_type == Float)
        return m_u.d;
    if (m_type == Unsigned) {
        double d = static_cast<double>(m_u.u);
        // Large values can round up to 2^64, which does not fit uint64_t, so the cast is made only
        // below that bound.
        uint64_t back = d >= kTwo64 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(d);
        if (back != m_u.u)
            throw WrongType(Float, m_type);
        return d;
    }
    if (m_type == Negative) {
        double d = static_cast<double>(m_u.i);
        int64_t back = d < -kTwo63 ? std::numeric_limits<int64_t>::min() : static_cast<int64_t>(d);
        if (back != m_u.i)
            throw WrongType(Float, m_type);
        return d;
    }
    throw WrongType(Float, m_type);
}

// ---- objects ----

JSONValue::ObjectMap& JSONValue::objectRef()
{
    // Object operations reach the table through this check. A null is not turned into an object on
    // first use; it has to be made with makeObject.
    if (m_type != Object)
        throw WrongType(Object, m_type);
    return *m_u.o;
}

const JSONValue::ObjectMap& JSONValue::objectRef() const
{
    if (m_type != Object)
        throw WrongType(Object, m_type);
    return *m_u.o;
}

// A missing key is added with a null value, even if the caller only meant to read. Adding moves
// other members, so references from earlier calls do not outlast it. A null pointer means the
// empty key.
JSONValue& JSONValue::operator[](const char* key) { return objectRef().try_emplace(key ? key : "").first->second; }

JSONValue& JSONValue::operator[](const std::string& key) { return objectRef().try_emplace(key).first->second; }

// The key is moved from only when a member is added; if it exists already, the caller's string
// keeps its text.
JSONValue& JSONValue::operator[](std::string&& key) { return objectRef().try_emplace(std::move(key)).first->second; }

// The const lookups never add a member, so a missing key has to raise.
const JSONValue& JSONValue::operator[](const std::string& key) const
{
    const ObjectMap& m = objectRef();
    auto it = m.find(key);
    if (it == m.end())
        throw OutOfRange(key);
    return it->second;
}

const JSONValue& JSONValue::operator[](const char* key) const
{
    const ObjectMap& m = objectRef();
    auto it = m.find(key ? key : "");
    if (it == m.end())
        throw OutOfRange(std::string(key ? key : ""));
    return it->second;
}

// Answers false only for an object without the key; on any other kind it raises WrongType.
bool JSONValue::hasKey(const char* key) const
{
    const ObjectMap& m = objectRef();
    return m.find(key ? key : "") != m.end();
}

bool JSONValue::hasKey(const std::string& key) const
{
    const ObjectMap& m = objectRef();
    return m.find(key) != m.end();
}

std::pair<JSONValue::ObjectMap::iterator, bool> JSONValue::insert(const std::string& key, const JSONValue& value)
{
    ObjectMap& m = objectRef();
    // Looking first spares the deep copy when the key is already present.
    auto it = m.find(key);
    if (it != m.end())
        return {it, false};
    // Adding the member may move or reallocate the table, which would leave a reference into it
    // dangling; the copy is made while value is still valid.
    JSONValue copy(value); // value may be a member of this very object
    return m.try_emplace(key, std::move(copy));
}

// Iteration runs in key order, not in the order of insertion.
JSONValue::ObjectMap::iterator JSONValue::objectBegin() { return objectRef().begin(); }
JSONValue::ObjectMap::iterator JSONValue::objectEnd() { return objectRef().end(); }
JSONValue::ObjectMap::const_iterator JSONValue::objectBegin() const { return objectRef().begin(); }
JSONValue::ObjectMap::const_iterator JSONValue::objectEnd() const { return objectRef().end(); }
// Raises on null instead of counting it as an empty object; arraySize does the same for arrays.
size_t JSONValue::objectSize() const { return objectRef().size(); }
JSONValue::ObjectMap& JSONValue::asObject() { return objectRef(); }
const JSONValue::ObjectMap& JSONValue::asObject() const { return objectRef(); }

// ---- arrays ----

JSONValue::ArrayVector& JSONValue::arrayRef()
{
    if (m_type != Array)
        throw WrongType(Array, m_type);
    return *m_u.a;
}

const JSONValue::ArrayVector& JSONValue::arrayRef() const
{
    if (m_type != Array)
        throw WrongType(Array, m_type);
    return *m_u.a;
}

JSONValue& JSONValue::operator[](size_t index)
{
    ArrayVector& a = arrayRef();
    // Indexing never grows an array, so an index equal to the size raises too. The int overloads
    // convert to size_t first, so -1 becomes the largest size_t and is refused here.
    if (index >= a.size())
        throw OutOfRange(index, a.size());
    return a[index];
}

const JSONValue& JSONValue::operator[](size_t index) const
{
    const ArrayVector& a = arrayRef();
    if (index >= a.size())
        throw OutOfRange(index, a.size());
    return a[index];
}

JSONValue& JSONValue::append(const JSONValue& value)
{
    ArrayVector& a = arrayRef();
    // This also makes appending an array to itself work: [1,2] is copied whole before it grows and
    // ends as [1,2,[1,2]].
    JSONValue copy(value); // value may be an element of this very array
    a.push_back(std::move(copy));
    return *this;
}

JSONValue& JSONValue::append(JSONValue&& value)
{
    // The kind is checked before value is moved from, so a WrongType leaves the caller's value
    // intact. After success the source is null; if it was an element of this array, its old slot
    // holds null.
    ArrayVector& a = arrayRef();
    JSONValue moved(std::move(value));
    a.push_back(std::move(moved));
    return *this;
}

// Growing the array through append can reallocate it, which invalidates iterators and element
// references taken before.
JSONValue::ArrayVector::iterator JSONValue::arrayBegin() { return arrayRef().begin(); }
JSONValue::ArrayVector::iterator JSONValue::arrayEnd() { return arrayRef().end(); }
JSONValue::ArrayVector::const_iterator JSONValue::arrayBegin() const { return arrayRef().begin(); }
JSONValue::ArrayVector::const_iterator JSONValue::arrayEnd() const { return arrayRef().end(); }
size_t JSONValue::arraySize() const { return arrayRef().size(); }
JSONValue::ArrayVector& JSONValue::asArray() { return arrayRef(); }
const JSONValue::ArrayVector& JSONValue::asArray() const { return arrayRef(); }

// ---- comparisons ----

bool JSONValue::operator==(const char* s) const
{
    // A null pointer equals nothing, not even a null value.
    if (m_type != String || !s)
        return false;
    return std::strcmp(m_u.s->c_str(), s) == 0;
}

bool JSONValue::operator==(uint64_t v) const { return m_type == Unsigned && m_u.u == v; }

bool JSONValue::operator==(int64_t v) const
{
    if (m_type == Negative)
        return m_u.i == v;
    // Values of 2^63 and above equal no int64_t. Without the bound, the cast would turn 2^64 - 1
    // into -1 and make them compare equal.
    if (m_type == Unsigned)
        return m_u.u < (uint64_t(1) << 63) && static_cast<int64_t>(m_u.u) == v;
    return false;
}

bool JSONValue::operator==(double d) const
{
    if (m_type == Float)
        return m_u.d == d;
    if (m_type != Unsigned && m_type != Negative)
        return false;
    uint64_t u = 0;
    int64_t i = 0;
    // The double is brought to the stored form, not the integer to a double, so nothing is
    // rounded: a stored 2^53 + 1 differs from the double 2^53, though converting it would make
    // them equal.
    uint32_t t = classifyDouble(d, u, i);
    if (t == Unsigned)
        return m_type == Unsigned && m_u.u == u;
    if (t == Negative)
        return m_type == Negative && m_u.i == i;
    return false;
}

bool JSONValue::operator==(const JSONValue& other) const
{
    const uint32_t a = m_type, b = other.m_type;
    const bool aInt = a == Unsigned || a == Negative, bInt = b == Unsigned || b == Negative;
    // The tags must match as well as the bits: Negative -1 and Unsigned 2^64 - 1 share the same 64
    // bits.
    if (aInt && bInt)
        return a == b && m_u.u == other.m_u.u;
    if (aInt && b == Float)
        return *this == other.m_u.d;
    // Turned around so that the integer is on the left and the double overload does the
    // comparison.
    if (a == Float && bInt)
        return other == m_u.d;
    if (a != b)
        return false;
    switch (a) {
    case String:
        return *m_u.s == *other.m_u.s;
    case Float:
        // NaN is unequal to itself, so an object or array holding one is not equal even to its own
        // copy.
        return m_u.d == other.m_u.d;
    case Object: {
        const ObjectMap& x = *m_u.o;
        const ObjectMap& y = *other.m_u.o;
        // The loop tests only the end of x, so equal sizes are what keep j within y.
        if (x.size() != y.size())
            return false;
        // Both tables are sorted with unique keys, so equal objects line up member by member,
        // whatever order they were filled in.
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
            if (i->first != j->first || !(i->second == j->second))
                return false;
        return true;
    }
    case Array: {
        const ArrayVector& x = *m_u.a;
        const ArrayVector& y = *other.m_u.a;
        if (x.size() != y.size())
            return false;
        for (size_t k = 0; k < x.size(); ++k)
            if (!(x[k] == y[k]))
                return false;
        return true;
    }
    default:
        return true; // true, false, null, invalid: equal tags
    }
}

} // namespace vq
