// JSON serializer: the SAVE, RESTORE and CHECK walks over one document.
#include "foundation/checkpoint/JSONSerialization.h"

#include <cmath>
#include <sstream>
#include <string>

namespace cp {

using vq::JSONValue;
using Error = JSONValue::SerializationException;

namespace {

// A null name yields an empty pair of quotes, since building a std::string from a null pointer is
// undefined. endContainer relies on this: it quotes the name in some messages before it has
// checked it for null.
std::string quoted(const char* name) { return std::string("\"") + (name ? name : "") + "\""; }

// How a field type is stored, read back and shown in a CHECK message.
template <typename T>
struct FieldTraits;

// The primary template is only declared, so handing handleField a type without a specialization
// fails to compile. The types narrower than 32 bits are widened to int32_t before they are stored,
// which holds each of their values, signed or not.
template <>
struct FieldTraits<uint8_t> {
    static JSONValue make(uint8_t v) { return JSONValue(static_cast<int32_t>(v)); }
    static uint8_t read(const JSONValue& v) { return v.asUInt8(); }
    static void show(std::ostream& os, uint8_t v) { os << static_cast<char>(v); }
};
template <>
struct FieldTraits<uint16_t> {
    static JSONValue make(uint16_t v) { return JSONValue(static_cast<int32_t>(v)); }
    static uint16_t read(const JSONValue& v) { return v.asUInt16(); }
    static void show(std::ostream& os, uint16_t v) { os << v; }
};
// Passed on without a cast to int32_t, unlike the narrower types: 3000000000 is a valid uint32_t
// but would turn negative there.
template <>
struct FieldTraits<uint32_t> {
    static JSONValue make(uint32_t v) { return JSONValue(v); }
    static uint32_t read(const JSONValue& v) { return v.asUInt32(); }
    static void show(std::ostream& os, uint32_t v) { os << v; }
};
template <>
struct FieldTraits<uint64_t> {
    static JSONValue make(uint64_t v) { return JSONValue(v); }
    static uint64_t read(const JSONValue& v) { return v.asUInt64(); }
    static void show(std::ostream& os, uint64_t v) { os << v; }
};
template <>
struct FieldTraits<int8_t> {
    static JSONValue make(int8_t v) { return JSONValue(static_cast<int32_t>(v)); }
    static int8_t read(const JSONValue& v) { return v.asInt8(); }
    static void show(std::ostream& os, int8_t v) { os << static_cast<char>(v); }
};
template <>
struct FieldTraits<int16_t> {
    static JSONValue make(int16_t v) { return JSONValue(static_cast<int32_t>(v)); }
    static int16_t read(const JSONValue& v) { return v.asInt16(); }
    static void show(std::ostream& os, int16_t v) { os << v; }
};
template <>
struct FieldTraits<int32_t> {
    static JSONValue make(int32_t v) { return JSONValue(v); }
    static int32_t read(const JSONValue& v) { return v.asInt32(); }
    static void show(std::ostream& os, int32_t v) { os << v; }
};
template <>
struct FieldTraits<int64_t> {
    static JSONValue make(int64_t v) { return JSONValue(v); }
    static int64_t read(const JSONValue& v) { return v.asInt64(); }
    static void show(std::ostream& os, int64_t v) { os << v; }
};
template <>
struct FieldTraits<double> {
    static JSONValue make(double v) { return JSONValue(v); }
    static double read(const JSONValue& v) { return v.asDouble(); }
    static void show(std::ostream& os, double v) { os << v; }
};
template <>
struct FieldTraits<bool> {
    static JSONValue make(bool v) { return JSONValue(v); }
    static bool read(const JSONValue& v) { return v.asBool(); }
    static void show(std::ostream& os, bool v) { os << (v ? 1 : 0); }
};
template <>
struct FieldTraits<std::string> {
    static JSONValue make(const std::string& v) { return JSONValue(v); }
    static std::string read(const JSONValue& v) { return v.asString(); }
    static void show(std::ostream& os, const std::string& v) { os << v; }
};

} // namespace

// m_current points into this object's own m_root, so a member-wise copy would walk the source's
// document. m_consistent can only go from true to false afterwards; nothing sets it back.
template <Operation Op>
JSONSerialization<Op>::JSONSerialization(Callback* callback, const JSONValue& document)
    : m_root(document), m_current(&m_root), m_consistent(Op == CHECK), m_callback(callback)
{}

template <Operation Op>
JSONSerialization<Op>::JSONSerialization(Callback* callback)
    : m_root(JSONValue::makeObject()), m_current(&m_root), m_consistent(false), m_callback(callback)
{}

template <Operation Op>
JSONSerialization<Op>::~JSONSerialization() = default;

template <Operation Op>
void JSONSerialization<Op>::report_message(const char* text)
{
    // Without a callback the text is dropped, but a CHECK mismatch still shows in consistent(),
    // because handleField clears the flag before it reports.
    if (m_callback)
        m_callback->report_message(text);
}

// Adds one finished value to the open container; only SAVE gets here. Array elements must come
// without a name and object members with one, so a mix-up throws before the document changes.
template <Operation Op>
void JSONSerialization<Op>::store(const char* name, JSONValue&& value)
{
    if (m_current->type() == JSONValue::Array) {
        if (name)
            throw Error("field(" + quoted(name) + ", ...) current container is an array, so cannot have named members");
        m_current->append(std::move(value));
        // During SAVE the cursor of an open array equals its element count. startContainer depends
        // on that to find the element it has just appended.
        ++m_cursor;
        return;
    }
    if (!name)
        throw Error("field(...) current container is an object, so members must be named");
    // Assigning through operator[] would silently replace an earlier member of the same name, and
    // a restore, which looks members up by name, could then see only the last one.
    if (m_current->hasKey(name))
        throw Error("field " + quoted(name) + " already exists");
    (*m_current)[name] = std::move(value);
}

// Fetches the value for the next field in RESTORE and CHECK. Arrays are read in order through the
// cursor, objects by name, so object members may be read in another order than they were saved.
template <Operation Op>
const JSONValue& JSONSerialization<Op>::readNext(const char* name)
{
    // The const reference selects the const operator[] for the lookups below, not the one store()
    // uses to add members.
    const JSONValue& container = *m_current;
    if (container.type() == JSONValue::Array) {
        const JSONValue& v = container[m_cursor];
        ++m_cursor;
        return v;
    }
    if (!name)
        throw Error("field(...) current container is an object, so members must be named");
    return container[std::string(name)];
}

// The one path behind all field overloads. SAVE copies *value into the document, RESTORE copies
// the document into *value, and CHECK only compares, leaving both as they are. Op is a template
// argument, so each instantiation holds just its own branch.
template <Operation Op>
template <typename T>
void JSONSerialization<Op>::handleField(const char* name, T* value)
{
    using Traits = FieldTraits<T>;
    if constexpr (Op == SAVE) {
        if constexpr (std::is_same_v<T, double>) {
            // nan and inf have no JSON form: refuse them at save rather than
            // write a stream that no restore can read again
            if (!std::isfinite(*value)) {
                std::ostringstream os;
                os << "field(" << (name ? quoted(name) : std::string()) << (name ? ", " : "") << "...) cannot save "
                   << *value << ": JSON has no non-finite numbers";
                throw Error(os.str());
            }
        }
        store(name, Traits::make(*value));
    } else {
        // Reading into a local first means that an exception from the lookup or the conversion
        // leaves the caller's variable untouched. The cursor has already moved past the element
        // when a mismatch is reported, which write_path allows for.
        T stored = Traits::read(readNext(name));
        if constexpr (Op == RESTORE) {
            *value = std::move(stored);
        } else {
            // The comparison is exact, for doubles too: a stored 0.3 does not match a computed 0.1
            // + 0.2. A mismatch does not throw, so one CHECK walk can report several.
            if (!(stored == *value)) {
                m_consistent = false;
                std::ostringstream os;
                write_path(os, name);
                os << " is inconsistent: Expected ";
                Traits::show(os, stored);
                os << ", found ";
                Traits::show(os, *value);
                report_message(os.str().c_str());
            }
        }
    }
}

// This and the overloads below differ only in the pointer type, from which handleField deduces T
// and so its FieldTraits.
template <Operation Op>
void JSONSerialization<Op>::field(const char* n, uint8_t* v)
{
    handleField(n, v);
}
template <Operation Op>
void JSONSerialization<Op>::field(const char* n, uint16_t* v)
{
    handleField(n, v);
}
template <Operation Op>
void JSONSerialization<Op>::field(const char* n, uint32_t* v)
{
    handleField(n, v);
}
template <Operation Op>
void JSONSerialization<Op>::field(const char* n, uint64_t* v)
{
    handleField(n, v);
}
template <Operation Op>
void JSONSerialization<Op>::field(const char* n, int8_t* v)
{
    handleField(n, v);
}
template <Operation Op>
void JSONSerialization<Op>::field(const char* n, int16_t* v)
{
    handleField(n, v);
}
template <Operation Op>
void JSONSerialization<Op>::field(const char* n, int32_t* v)
{
    handleField(n, v);
}
template <Operation Op>
void JSONSerialization<Op>::field(const char* n, int64_t* v)
{
    handleField(n, v);
}
template <Operation Op>
void JSONSerialization<Op>::field(const char* n, double* v)
{
    handleField(n, v);
}
template <Operation Op>
void JSONSerialization<Op>::field(const char* n, bool* v)
{
    handleField(n, v);
}
template <Operation Op>
void JSONSerialization<Op>::field(const char* n, std::string* v)
{
    handleField(n, v);
}

// Opens a child container and makes it current. SAVE creates it empty; RESTORE and CHECK find the
// existing one by cursor or name. Every successful call pushes one stack entry, which endContainer
// pops.
template <Operation Op>
void JSONSerialization<Op>::startContainer(const char* name, bool isArray, size_t* count)
{
    const char* op = isArray ? "start_array(" : "start_object(";
    JSONValue* child = nullptr;
    if constexpr (Op == SAVE) {
        JSONValue fresh = isArray ? JSONValue::makeArray(0) : JSONValue::makeObject();
        if (m_current->type() == JSONValue::Array) {
            if (name)
                throw Error(op + quoted(name) + ") current container is an array, so cannot have named members");
            m_current->append(std::move(fresh));
            // The cursor still holds the array's size from before the append, which is the index
            // of the new last element. Appending may move older elements, but those are closed by
            // now and no stack entry points to them.
            child = &m_current->asArray()[m_cursor];
        } else {
            if (!name)
                throw Error(std::string(op) + ") current container is an object, so members must be named");
            if (m_current->hasKey(name))
                throw Error("member " + quoted(name) + " already exists");
            child = &((*m_current)[name] = std::move(fresh));
        }
    } else {
        const JSONValue& container = *m_current;
        if (container.type() == JSONValue::Array) {
            // The cast only fits the pointer type that SAVE needs. RESTORE and CHECK never write
            // through m_current.
            child = const_cast<JSONValue*>(&container[m_cursor]);
        } else {
            if (!name)
                throw Error(std::string(op) + ") current container is an object, so members must be named");
            child = const_cast<JSONValue*>(&container[std::string(name)]);
        }
        // count is an output of RESTORE and CHECK alone; SAVE neither reads nor sets it. If the
        // stored value is not an array, *count keeps its old value and the type error comes from
        // end_array.
        if (isArray && count && child->type() == JSONValue::Array)
            *count = child->arraySize();
    }
    // The saved cursor already counts the child as consumed: opening element 2 stores 3, so the
    // parent resumes at element 3. For an object parent the number has no meaning, as members go
    // by name.
    m_stack.emplace_back(m_current, m_cursor + 1);
    m_current = child;
    m_cursor = 0;
}

// Closes the current container and returns to its parent. The name must repeat the one given at
// the start when the parent is an object, and must be null when it is an array.
template <Operation Op>
void JSONSerialization<Op>::endContainer(const char* name, bool isArray)
{
    const char* op = isArray ? "end_array(" : "end_object(";
    // An empty stack means the walk stands at the root, which was never opened and so cannot be
    // closed.
    if (m_stack.empty())
        throw Error(op + quoted(name) + ") called with no open " + (isArray ? "array" : "object"));
    if constexpr (Op != SAVE) {
        if (isArray) {
            if (m_current->type() != JSONValue::Array)
                throw JSONValue::WrongType(JSONValue::Array, m_current->type());
            const size_t size = m_current->arraySize();
            // A reader must consume the whole array: reading 3 of 5 elements throws here instead
            // of dropping the last two unnoticed. Objects have no such test, so unread members
            // pass.
            if (m_cursor != size)
                throw Error("end_array(" + quoted(name) + ") called before all elements were consumed. " +
                            std::to_string(m_cursor) + "items consumed but array has " + std::to_string(size) +
                            " elements");
        }
    }
    // The parent is restored before the name checks because they look the name up in it. When one
    // of them throws, the container has therefore already been popped.
    const JSONValue* closed = m_current;
    m_current = m_stack.back().first;
    m_cursor = m_stack.back().second;
    m_stack.pop_back();
    if (m_current->type() == JSONValue::Object) {
        if (!name)
            throw Error(std::string(op) + ") current container is an object, so members must be named");
        if (isArray && closed->type() != JSONValue::Array)
            throw Error(op + quoted(name) + ") current item is an object not an array");
        if (!isArray && closed->type() != JSONValue::Object)
            throw Error(op + quoted(name) + ") current item is an array not an object");
        const JSONValue& member = static_cast<const JSONValue&>(*m_current)[std::string(name)];
        // Compares addresses, not contents, so closing "b" while "a" is open is caught even if
        // both hold equal values. The address is stable because the parent gains no members while
        // its child is open.
        if (&member != closed)
            throw Error(op + quoted(name) +
                        (isArray ? ") does not match current array" : ") does not match current object"));
    } else if (name) {
        throw Error(op + quoted(name) + ") current container is an array, so cannot have named members");
    }
}

template <Operation Op>
void JSONSerialization<Op>::start_object(const char* name)
{
    startContainer(name, false, nullptr);
}
template <Operation Op>
void JSONSerialization<Op>::end_object(const char* name)
{
    endContainer(name, false);
}
template <Operation Op>
void JSONSerialization<Op>::start_array(const char* name, size_t* count)
{
    startContainer(name, true, count);
}
template <Operation Op>
void JSONSerialization<Op>::end_array(const char* name)
{
    endContainer(name, true);
}

// Builds the path from the stack, outermost container first. For a[0][1].v the root gives "a", the
// entry of a resumes at 1 and gives [0], the entry of a[0] resumes at 2 and gives [1], and name
// adds ".v".
template <Operation Op>
void JSONSerialization<Op>::write_path(std::ostream& os, const char* name) const
{
    bool written = false;
    for (size_t k = 0; k < m_stack.size(); ++k) {
        const JSONValue* container = m_stack[k].first;
        // Each container's child on the path is the next stack entry's container, or the current
        // one for the last entry.
        const JSONValue* next = k + 1 < m_stack.size() ? m_stack[k + 1].first : m_current;
        if (container->type() == JSONValue::Object) {
            const std::string* key = nullptr;
            // The stack keeps no member names, so the key is recovered by searching for the member
            // whose address is the child's. The search is linear, but CHECK runs it only for a
            // mismatch.
            for (auto it = container->objectBegin(); it != container->objectEnd(); ++it)
                if (&it->second == next) {
                    key = &it->first;
                    break;
                }
            if (written)
                os << '.';
            if (key)
                os << *key;
            else
                os << "<invalid>";
            written = true;
        } else if (container->type() == JSONValue::Array) {
            os << '[' << (m_stack[k].second - 1) << ']';
            written = true;
        }
    }
    if (m_current->type() == JSONValue::Array) {
        // Names the element read last, since readNext has moved the cursor on: after reading
        // element 0 the cursor is 1 and [0] is printed. The signed cast makes a cursor still at 0
        // give -1 rather than a huge unsigned number.
        os << '[' << static_cast<long long>(m_cursor) - 1 << ']';
        written = true;
    }
    if (name) {
        if (written)
            os << '.';
        os << name;
    }
}

// The member templates are defined only in this source file and the header declares these
// instantiations extern, so other sources link against the three made here. A further Operation
// value would need its own line in both places.
template class JSONSerialization<SAVE>;
template class JSONSerialization<RESTORE>;
template class JSONSerialization<CHECK>;

} // namespace cp
