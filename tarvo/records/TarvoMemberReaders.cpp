// The member readers of records and arguments.
#include "tarvo/records/TarvoMemberReaders.h"

namespace tarvo::r0main {

namespace {

void readInto(TarvoU64JsonReader& r, std::string& f) { r.readString(f); }
void readInto(TarvoU64JsonReader& r, uint64_t& f) { r.readU64(f); }
void readInto(TarvoU64JsonReader& r, bool& f) { r.readBool(f); }
void readInto(TarvoU64JsonReader& r, std::vector<uint64_t>& f) { r.readU64Array(f); }
void readInto(TarvoU64JsonReader& r, TarvoValueMap& f) { r.readObjectIntoMap(f); }
void readInto(TarvoU64JsonReader& r, TarvoValue& f) { r.readValueInto(f); }

template <class T>
void mandatory(ObjectReader& object, const U64JsonMemberName& name, T& field)
{
    if (!object.reader->seekMember(object, name))
        throw TarvoErrorUnknownMember(name);
    tarvo_with_member_context(name, [&] { readInto(*object.reader, field); });
}

template <class T>
void optional(ObjectReader& object, const U64JsonMemberName& name, T& field, bool& found, const T& def)
{
    if (!object.reader->seekMember(object, name)) {
        field = def;
        found = false;
        return;
    }
    tarvo_with_member_context(name, [&] { readInto(*object.reader, field); });
    found = true;
}

} // namespace

void tarvo_read_member(ObjectReader& o, const U64JsonMemberName& n, std::string& f) { mandatory(o, n, f); }
void tarvo_read_member(ObjectReader& o, const U64JsonMemberName& n, uint64_t& f) { mandatory(o, n, f); }
void tarvo_read_member(ObjectReader& o, const U64JsonMemberName& n, std::vector<uint64_t>& f) { mandatory(o, n, f); }
void tarvo_read_member(ObjectReader& o, const U64JsonMemberName& n, TarvoValueMap& f) { mandatory(o, n, f); }
void tarvo_read_member(ObjectReader& o, const U64JsonMemberName& n, bool& f) { mandatory(o, n, f); }
void tarvo_read_member(ObjectReader& o, const U64JsonMemberName& n, TarvoValue& f) { mandatory(o, n, f); }

void tarvo_read_optional_member(ObjectReader& o, const U64JsonMemberName& n, std::string& f, bool& found,
                                const std::string& def)
{
    optional(o, n, f, found, def);
}
void tarvo_read_optional_member(ObjectReader& o, const U64JsonMemberName& n, uint64_t& f, bool& found, uint64_t def)
{
    optional(o, n, f, found, def);
}
void tarvo_read_optional_member(ObjectReader& o, const U64JsonMemberName& n, bool& f, bool& found, bool def)
{
    optional(o, n, f, found, def);
}
void tarvo_read_optional_member(ObjectReader& o, const U64JsonMemberName& n, std::vector<uint64_t>& f, bool& found,
                                const std::vector<uint64_t>& def)
{
    optional(o, n, f, found, def);
}
void tarvo_read_optional_member(ObjectReader& o, const U64JsonMemberName& n, TarvoValueMap& f, bool& found,
                                const TarvoValueMap& def)
{
    optional(o, n, f, found, def);
}
void tarvo_read_optional_member(ObjectReader& o, const U64JsonMemberName& n, TarvoValue& f, bool& found,
                                const TarvoValue& def)
{
    optional(o, n, f, found, def);
}

} // namespace tarvo::r0main
