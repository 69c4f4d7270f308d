// Compiling an architectural message into literal pieces and field placeholders, and rendering a record with it.
#include "plugins/archmsg/MessageTemplate.h"

#include <algorithm>
#include <bit>
#include <cstring>

// Compilation walks the display text once, collecting literal text in a buffer that is closed into
// a piece at each variable-width value, while fixed-width hexadecimal fields keep zero digits
// reserved inside the piece. Rendering then walks the placeholders in the same order, patching
// reserved digits in place and appending pieces and formatted values alternately. finish() must
// run after the last append and before the first render, because it stores the closing piece.
// Since rendering writes into the stored pieces, one template cannot render two records at the
// same time.
static_assert(std::endian::native == std::endian::little, "event records are read as little-endian values");

namespace {

const char kHex[] = "0123456789abcdef";

uint64_t readUnsigned(const uint8_t* p, unsigned bytes)
{
    uint64_t v = 0;
    std::memcpy(&v, p, bytes < 8 ? bytes : 8);
    return v;
}

// The length is a 16-bit count stored in the two bytes just before the data, so offset must be at
// least 2; fits() checks that for fields of size 0. A stored 300 with maxSize 64 gives 64.
uint16_t variableLength(const uint8_t* record, uint64_t offset, uint16_t maxSize)
{
    uint16_t length;
    std::memcpy(&length, record + offset - 2, 2);
    return length < maxSize ? length : maxSize; // never beyond the reserved area
}

// Starts at the highest address so that a little-endian value reads naturally: bytes 34 12 become
// "1234".
void appendHexBytesReversed(std::string& out, const uint8_t* p, unsigned count)
{
    for (unsigned i = count; i-- > 0;) {
        out += kHex[p[i] >> 4];
        out += kHex[p[i] & 15];
    }
}

// Shifting a 64-bit value by 64 or more is undefined in C++, so both helpers return 0 there. s
// must not be negative.
uint64_t shiftRight(uint64_t v, int64_t s) { return s >= 64 ? 0 : v >> s; }
uint64_t shiftLeft(uint64_t v, int64_t s) { return s >= 64 ? 0 : v << s; }

} // namespace

ArchMsgTrace::MessageTemplate::MessageTemplate(const YRB::v1::EventClass& eventClass, std::string indent)
    : recordSize(eventClass.getRecordSize()), indentation(std::move(indent))
{}

// The offset is compared before the subtraction, so recordSize - offset cannot wrap around. With a
// 16-byte record, offset 12 takes size 4 but not size 8. A variable-size field is checked with its
// whole reserved area, plus room for the length in front.
bool ArchMsgTrace::MessageTemplate::fits(uint64_t offset, uint16_t size, uint16_t maxSize) const
{
    if (size == 0)
        return offset >= 2 && offset <= recordSize && maxSize <= recordSize - offset;
    return offset <= recordSize && size <= recordSize - offset;
}

// Closes the literal collected so far, even an empty one. This keeps exactly one piece in front of
// each variable placeholder, which render() relies on when it steps through the pieces.
void ArchMsgTrace::MessageTemplate::addVariable(Placeholder p)
{
    p.inlinePosition = -1;
    pieces.push_back(std::move(current));
    current.clear();
    placeholders.push_back(p);
}

void ArchMsgTrace::MessageTemplate::addFieldFormatter(uint64_t offset, const YRB::v1::EventFieldType& field,
                                                      bool numericEnum)
{
    const uint32_t type = field.getType();
    const uint16_t size = field.getSize();
    const uint16_t maxSize = field.getMaxSize();
    if (type == YRB::v1::TYPE_FLOAT || type > YRB::v1::TYPE_STRING) {
        current += "Yet unsupported type.";
        return;
    }
    // A field reaching past the record adds no placeholder; literal text already appended around
    // it stays in the message.
    if (!fits(offset, size, maxSize))
        return;
    Placeholder p{0, -1, 0, offset, Op::Bool, size, maxSize, 0};
    if (type == YRB::v1::TYPE_BOOL) {
        addVariable(p);
        return;
    }
    if (type == YRB::v1::TYPE_ENUM && !numericEnum) {
        std::map<uint32_t, std::string> names;
        for (uint32_t i = 0, n = field.getNumEnumElements(); i < n; ++i) {
            YRB::v1::EnumElement e = field.getEnumElement(i);
            // emplace keeps the first symbol when two elements share a value.
            names.emplace(e.value, e.symbol ? e.symbol : "");
        }
        p.op = Op::Enum;
        p.argument = static_cast<uint32_t>(enums.size());
        enums.push_back(std::move(names));
        addVariable(p);
        return;
    }
    if (type == YRB::v1::TYPE_STRING) {
        p.op = size == 0 ? Op::StringVar : Op::StringFixed;
        addVariable(p);
        return;
    }
    // A numeric enum arrives here too and is treated like any other number. Other fixed sizes,
    // such as 3 or 16, and size 0 fall through to the byte-wise dump below.
    if (size == 1 || size == 2 || size == 4 || size == 8) {
        if (decimal) {
            p.kind = 2;
            p.op = Op::Decimal;
            addVariable(p);
            return;
        }
        current += "0x";
        p.kind = 1;
        p.op = Op::InlineHex;
        // The position counts from the start of the current literal, which later becomes a piece
        // unchanged. After "addr=" and "0x" it is 7, and a 4-byte field reserves the eight zeros
        // from there on.
        p.inlinePosition = static_cast<int64_t>(current.size());
        p.width = size;
        current.append(2u * size, '0');
        placeholders.push_back(p);
        return;
    }
    p.op = size == 0 ? Op::HexVar : Op::HexOdd;
    addVariable(p);
}

bool ArchMsgTrace::MessageTemplate::addNamedFormatter(uint64_t offset, const YRB::v1::EventFieldType& field,
                                                      FieldFormat format, unsigned highestBit)
{
    const uint16_t size = field.getSize();
    if ((size != 1 && size != 2 && size != 4 && size != 8) || !fits(offset, size, 0))
        return false;
    // A slice that names bits above the field's width: rendered as zeros
    // (the value is read with the field's size), those bits would show a
    // value the model never raised. Such a placeholder
    // writes nothing, like one for a field the event class lacks.
    if (!format.slices.empty() && highestBit >= 8u * size)
        return false;
    // The argument is the index the format gets from the push_back below, so it has to be taken
    // first.
    Placeholder p{0, -1, 0, offset, Op::Named, size, 0, static_cast<uint32_t>(formats.size())};
    formats.push_back(std::move(format));
    addVariable(p);
    return true;
}

void ArchMsgTrace::MessageTemplate::finish()
{
    pieces.push_back(std::move(current));
    current.clear();
}

void ArchMsgTrace::MessageTemplate::render(std::string& out, const uint8_t* record)
{
    size_t piece = 0;
    for (const Placeholder& p : placeholders) {
        if (p.inlinePosition >= 0) {
            // An inline value belongs to the piece not yet appended, so piece does not advance.
            // Every digit is overwritten on each call, so nothing remains from the previous
            // record.
            char* dst = pieces[piece].data() + p.inlinePosition;
            const uint64_t v = readUnsigned(record + p.offset, p.width);
            for (unsigned i = 0; i < 2 * p.width; ++i)
                dst[i] = kHex[(v >> (4 * (2 * p.width - 1 - i))) & 15];
            continue;
        }
        out += pieces[piece++];
        format(p, out, record);
    }
    // By now piece equals the number of variable placeholders, which is the index of the piece
    // stored by finish().
    out += pieces[piece];
}

void ArchMsgTrace::MessageTemplate::format(const Placeholder& p, std::string& out, const uint8_t* record) const
{
    const uint8_t* value = record + p.offset;
    switch (p.op) {
    case Op::InlineHex:
        break;
    case Op::Decimal:
        out += std::to_string(readUnsigned(value, p.size));
        break;
    // Only the first byte counts, and an empty variable field reads as 0, giving "N". A byte of 2
    // prints "?2".
    case Op::Bool: {
        const unsigned available = p.size ? p.size : variableLength(record, p.offset, p.maxSize);
        const uint8_t b = available ? value[0] : 0;
        if (b == 0)
            out += 'N';
        else if (b == 1)
            out += 'Y';
        else
            out += "?" + std::to_string(b);
        break;
    }
    // At most the four low bytes are looked up, matching the 32-bit keys of the map. A value
    // without a symbol, say 7, prints "?7".
    case Op::Enum: {
        const unsigned available = p.size ? p.size : variableLength(record, p.offset, p.maxSize);
        const uint32_t v = static_cast<uint32_t>(readUnsigned(value, available < 4 ? available : 4));
        const auto& names = enums[p.argument];
        auto it = names.find(v);
        out += it != names.end() ? it->second : "?" + std::to_string(v);
        break;
    }
    // The stored length includes one final byte that is not printed: length 6 yields five
    // characters. Length 0 gives an empty pair of quotes and must not reach the subtraction.
    case Op::StringVar: {
        const uint16_t length = variableLength(record, p.offset, p.maxSize);
        out += '"';
        if (length > 0)
            out.append(reinterpret_cast<const char*>(value), length - 1u);
        out += '"';
        break;
    }
    case Op::StringFixed:
        out += '"';
        out.append(reinterpret_cast<const char*>(value), p.size);
        out += '"';
        break;
    // The byte count follows the digits: bytes 34 12 print "0x1234:2", and an empty field prints
    // "0x:0".
    case Op::HexVar: {
        const uint16_t length = variableLength(record, p.offset, p.maxSize);
        out += "0x";
        appendHexBytesReversed(out, value, length);
        out += ':' + std::to_string(length);
        break;
    }
    case Op::HexOdd:
        out += "0x";
        appendHexBytesReversed(out, value, p.size);
        out += ':' + std::to_string(p.size);
        break;
    case Op::Named: {
        const FieldFormat& f = formats[p.argument];
        uint64_t v = readUnsigned(value, p.size);
        if (!f.slices.empty()) {
            uint64_t r = 0;
            // Each slice moves its bits to their place in the result and masks off the rest; a
            // shift of zero or below moves left. ORing them joins the slices, the first one listed
            // ending up highest.
            for (const FieldFormat::Slice& s : f.slices)
                r |= (s.shift > 0 ? shiftRight(v, s.shift) : shiftLeft(v, -int64_t(s.shift))) & s.mask;
            v = r;
        }
        // The value indexes the name list. Past its end, a list whose last name is empty prints
        // nothing, so "(a|b|)" stays silent for 5. Otherwise the value is printed in hexadecimal
        // at the field's full size: one bit sliced from a 4-byte field shows as "0x00000001".
        if (v < f.names.size()) {
            out += f.names[v];
        } else if (!f.names.empty() && f.names.back().empty()) {
        } else {
            out += "0x";
            appendHexBytesReversed(out, reinterpret_cast<const uint8_t*>(&v), p.size);
        }
        break;
    }
    }
}

namespace {

// Capping at this value keeps number * 10 + 9 within 32 bits, yet stays far above bit 63, so an
// oversized number is still rejected.
constexpr uint32_t kMaxSliceNumber = 1u << 20;
constexpr size_t kNameBuffer = 128;

struct PlaceholderText {
    std::string name;
    bool nameTooLong = false;
    bool hasNames = false, hasSlices = false, decimal = false, numericEnum = false, bad = false;
    ArchMsgTrace::FieldFormat format;
    unsigned highestBit = 0;
};

// Reads value names up to ")" (consumed), "}" or the end (not consumed).
size_t readNames(const std::string& d, size_t j, PlaceholderText& ph)
{
    ph.hasNames = true;
    std::string name;
    for (; j < d.size(); ++j) {
        const char c = d[j];
        if (c == '}')
            break;
        if (c == ')') {
            ++j;
            break;
        }
        if (c == '|') {
            ph.format.names.push_back(std::move(name));
            name.clear();
        } else {
            name += c;
        }
    }
    // The last name is stored even when empty, so "()" yields one empty name and prints nothing
    // for any value. A second list in the same placeholder continues the numbering of the first.
    ph.format.names.push_back(std::move(name));
    return j;
}

void addSlice(PlaceholderText& ph, bool haveHigh, uint32_t high, uint32_t low)
{
    // The bits h down to l (l = h + 1 is an empty slice; lower l has no meaning), or the bit n.
    if (haveHigh && low > high + 1) {
        ph.bad = true;
        return;
    }
    const uint32_t width = haveHigh ? high + 1 - low : 1;
    ph.highestBit = std::max(ph.highestBit, haveHigh ? high : low);
    if (ph.highestBit >= 64) {
        ph.bad = true;
        return;
    }
    // Makes room below the earlier slices. For "[7:4.1:0]" the first slice starts with shift 4,
    // mask 0xF and ends with shift 2, mask 0x3C; the value 0xA6 then gives 0x28 | 0x2 = 0x2A. The
    // floor of -128 stops the shift from running away in long lists; by then the mask has already
    // become 0.
    for (ArchMsgTrace::FieldFormat::Slice& s : ph.format.slices) {
        s.mask = width >= 64 ? 0 : s.mask << width;
        s.shift = std::max<int32_t>(s.shift - static_cast<int32_t>(width), -128);
    }
    const uint64_t mask = width >= 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1;
    ph.format.slices.push_back({static_cast<int32_t>(low), mask});
}

// Reads a bit-slice list up to "]" (consumed), "}" or the end (not consumed).
size_t readSlices(const std::string& d, size_t j, PlaceholderText& ph)
{
    ph.hasSlices = true;
    uint32_t number = 0, high = 0;
    bool digits = false, haveHigh = false;
    // An element without digits or colon adds no slice, and a missing low bound counts as 0, so
    // "[7:]" means bits 7 to 0.
    auto finishElement = [&] {
        if (digits || haveHigh)
            addSlice(ph, haveHigh, high, digits ? number : 0);
        number = high = 0;
        digits = haveHigh = false;
    };
    for (; j < d.size(); ++j) {
        const char c = d[j];
        if (c == '}')
            break;
        if (c >= '0' && c <= '9') {
            number = std::min(number * 10 + uint32_t(c - '0'), kMaxSliceNumber);
            digits = true;
        } else if (c == ':') {
            high = digits ? number : 0;
            haveHigh = true;
            number = 0;
            digits = false;
        } else if (c == '.') {
            finishElement();
        } else if (c == ']') {
            finishElement();
            return j + 1;
        }
    }
    finishElement();
    return j;
}

// Reads the placeholder whose text starts at j (after "%{"); returns the
// position after its "}" (or the end of the text).
size_t readPlaceholder(const std::string& d, size_t j, PlaceholderText& ph)
{
    const size_t start = j;
    while (j < d.size() && std::strchr(":[(}", d[j]) == nullptr)
        ++j;
    if (j - start >= kNameBuffer)
        ph.nameTooLong = true;
    else
        ph.name.assign(d, start, j - start);
    // Set by the first ":" or name list. From then on "[" no longer opens a slice list, and the
    // letters d and x act as flags.
    bool flags = false;
    while (j < d.size() && d[j] != '}') {
        const char c = d[j];
        if (c == '(') {
            j = readNames(d, j + 1, ph);
            flags = true;
            continue;
        }
        if (!flags) {
            if (c == '[') {
                j = readSlices(d, j + 1, ph);
                continue;
            }
            if (c == ':')
                flags = true;
        } else if (c == 'd') {
            ph.decimal = true;
        } else if (c == 'x') {
            ph.numericEnum = true;
        }
        ++j;
    }
    return j < d.size() ? j + 1 : j;
}

void compilePlaceholder(ArchMsgTrace::MessageTemplate& t, const YRB::v1::EventClass& ec, const PlaceholderText& ph)
{
    if (ph.nameTooLong || ph.bad || ph.name.empty())
        return;
    const int32_t k = ec.getFieldPosition(ph.name.c_str());
    const YRB::v1::EventFieldType* field = k < 0 ? nullptr : ec.getField(static_cast<uint32_t>(k));
    if (field == nullptr)
        return;
    const uint64_t offset = ec.getFieldOffset(k);
    // Names or slices take precedence; the d and x flags have no effect on such a placeholder.
    if (ph.hasNames || ph.hasSlices) {
        t.addNamedFormatter(offset, *field, ph.format, ph.highestBit);
        return;
    }
    // addFieldFormatter() reads this member rather than a parameter, so it is set just for the one
    // call.
    t.decimal = ph.decimal;
    t.addFieldFormatter(offset, *field, ph.numericEnum);
    t.decimal = false;
}

} // namespace

std::unique_ptr<ArchMsgTrace::MessageTemplate> ArchMsgTrace::compileTemplate(ArchMsgTrace& instance, SourceInfo& entry)
{
    // A "#" in the event name marks a supplemental entry, which is indented and carries no
    // category or component prefix.
    const bool supplemental = entry.eventName.find('#') != std::string::npos;
    const YRB::v1::EventClass& ec = *entry.eventClass;
    auto t = std::make_unique<MessageTemplate>(ec, supplemental ? "    " : "");
    if (supplemental)
        t->appendLiteral("    ");
    else
        t->appendLiteral(categoryOf(entry.sourceName) + ": " + entry.displayComponent + entry.eventName + ": ");

    if (entry.description.display) {
        const std::string& d = *entry.description.display;
        const std::string indentation = supplemental ? "    " : "";
        std::string literal;
        size_t i = 0;
        while (i < d.size()) {
            const char c = d[i];
            if (c == '\n') {
                // An empty line ends the displayed text; whatever follows it is not compiled.
                if (i + 1 < d.size() && d[i + 1] == '\n')
                    break;
                t->appendLiteral("\n");
                t->appendLiteral(indentation);
                ++i;
            } else if (c == '%' && i + 1 < d.size() && d[i + 1] == '{') {
                PlaceholderText ph;
                i = readPlaceholder(d, i + 2, ph);
                compilePlaceholder(*t, ec, ph);
            } else {
                // The search starts one character later, so a "%" that opens no placeholder is
                // copied as text and i always advances.
                const size_t run = d.find_first_of("\n%", i + 1);
                const size_t end = run == std::string::npos ? d.size() : run;
                t->appendLiteral(std::string_view(d).substr(i, end - i));
                i = end;
            }
        }
    } else {
        t->appendLiteral(entry.description.text);
        for (uint32_t k = 0, n = ec.getNumFields(); k < n; ++k) {
            const YRB::v1::EventFieldType* field = ec.getField(k);
            if (field == nullptr)
                continue;
            t->appendLiteral(" ");
            t->appendLiteral(field->getName() ? field->getName() : "");
            t->appendLiteral("=");
            t->addFieldFormatter(ec.getFieldOffset(static_cast<int32_t>(k)), *field, false);
        }
    }
    t->appendLiteral("\n");
    t->finish();

    // The key comparison, once the template is complete.
    if (supplemental) {
        const std::string mainName = entry.sourceName.substr(0, entry.sourceName.find('#'));
        // The main entry's comparison is copied as it is now, so the main entry must be compiled
        // first for the two to share decisions. With a null comparison the supplemental one
        // reports no repeats.
        for (const auto& other : instance.entryList()) {
            if (other.get() != &entry && other->componentPath == entry.componentPath && other->sourceName == mainName) {
                entry.keyCompare = std::make_shared<KeyCompare_supplemental_event>(other->keyCompare);
                break;
            }
        }
    } else {
        // Without a primary key in the description, a field called "KEY" is tried; if the event
        // class has no such field, no comparison is created.
        const std::string key = entry.description.primaryKey ? *entry.description.primaryKey : "KEY";
        const int32_t k = ec.getFieldPosition(key.c_str());
        if (k >= 0 && instance.suppressesRepeated())
            SourceInfo::createKeyCompare(entry, k);
    }
    return t;
}
