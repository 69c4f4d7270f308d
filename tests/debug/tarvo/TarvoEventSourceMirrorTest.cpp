// Trace sources mirrored as Tarvo event sources: the description built once,
// every later change carried over, the stored enumeration values read as
// numbers, and a revoked mirror that no longer reaches the instance.
#include "debug/tarvo/TarvoEventSourceMirror.h"
#include "tarvo/services/ServicesModel.h"
#include "trace/ComponentTrace.h"
#include "trace/EventSourceBase.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace servicetest;
using vq::ComponentTrace;
using vq::EventSourceBase;
using vq::TarvoEventSourceMirror;

namespace {

// Tests change a source and then look at the server's event service, which shows what the mirror
// carried across. The client of the same harness serves as a second instance that must stay
// untouched.
struct MirrorFixture : ::testing::Test {
    MirrorFixture()
        : mirror(std::make_shared<TarvoEventSourceMirror>(h.server.get())),
          events(h.server->getBuilder().getEventService())
    {}

    EventSourceEntry& entry(const std::string& name) { return events.enhanceEventSource(name); }
    // Lists a field's enumeration as "value=symbol " pairs in stored order. Values are printed as
    // JSON, so a stored text keeps its quotes and "0x10" can be told from the number 16. A field
    // index out of range throws.
    std::string symbols(const std::string& source, size_t field)
    {
        std::string s;
        for (const EnumElementInfo& e : entry(source).fields.at(field).enums)
            s += e.value.valueToText(compactJson) + "=" + e.symbol + " ";
        return s;
    }

    // Must stay the first member: members are built in declaration order, and both the mirror and
    // the events reference are taken from its server.
    Harness h;
    std::shared_ptr<TarvoEventSourceMirror> mirror;
    TarvoInstanceEvent& events;
};

// Returns the message, so that a test can compare it, or "no error" if nothing was thrown. An
// exception of another type passes through and fails the test.
std::string internalError(const std::function<void()>& f)
{
    try {
        f();
    } catch (const TarvoInternalError& e) {
        return e.getMessage();
    }
    return "no error";
}

} // namespace

TEST(MirroredEnumValue, ReadsStoredValuesAsNumbers)
{
    struct Case {
        TarvoValue value;
        uint64_t expected;
    };
    // Read with the lowest byte first: 0x10 + 0x01 * 256 = 0x110.
    const std::vector<uint8_t> two{0x10, 0x01};
    // One byte more than a 64-bit number holds, so the expected result is 0 rather than a
    // truncated value.
    const std::vector<uint8_t> nine(9, 1);
    // Text may be an integer with a base prefix ("010" is octal, hence 8) or a floating-point
    // number rounded to the nearest integer, so "15.5" gives 16 and "15.49" gives 15. Trailing
    // blanks are accepted, but any other rest turns the whole text into 0, as do negative numbers
    // and those too large for 64 bits.
    const Case cases[] = {
        {TarvoValue::makeString("0x10"), 16},    {TarvoValue::makeString("1.6e1"), 16},
        {TarvoValue::makeString("abc"), 0},      {TarvoValue::makeString("010"), 8},
        {TarvoValue::makeString("12  "), 12},    {TarvoValue::makeString("12x"), 0},
        {TarvoValue::makeString(""), 0},         {TarvoValue::makeString("15.5"), 16},
        {TarvoValue::makeString("15.49"), 15},   {TarvoValue::makeString("0x1p4"), 16},
        {TarvoValue::makeString("1.5 junk"), 0}, {TarvoValue::makeString("-1.5"), 0},
        {TarvoValue::makeString("1e30"), 0},     {TarvoValue::makeDouble(2.5), 3},
        {TarvoValue::makeDouble(-0.2), 0},       {TarvoValue::makeByteArray(two), 0x110},
        {TarvoValue::makeByteArray(nine), 0},    {TarvoValue(), 0},
        {TarvoValue::makeU64(77), 77},           {TarvoValue::makeBool(true), 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vq::mirroredEnumValue(c.value), c.expected) << c.value.valueToText();
}

TEST_F(MirrorFixture, DescriptionFieldsTypesAndEnumsAreCopied)
{
    // Everything is added before the mirror is attached, so this covers the description built in
    // one go rather than later updates.
    EventSourceBase source("INST", "instructions");
    source.addField("PC", "address", YRB::v1::TYPE_UINT, 8, 0);
    source.addField("MODE", "mode", YRB::v1::TYPE_ENUM, 1, 0);
    source.addField("DELTA", "", YRB::v1::TYPE_INT, 4, 0);
    source.addField("TAKEN", "", YRB::v1::TYPE_BOOL, 1, 0);
    source.addField("RATIO", "", YRB::v1::TYPE_FLOAT, 8, 0);
    // Type 9 is none of the known field types. The field is still mirrored, with a placeholder as
    // its type name.
    source.addField("ODD", "", 9, 2, 0);
    source.addEnumElement(1, 2, "wide");
    source.addEnumElement(1, 1, "narrow");
    source.setHidden(true);
    source.setTarvoInstance(mirror);
    EventSourceEntry& e = entry("INST");
    EXPECT_EQ(e.description, "instructions");
    EXPECT_TRUE(e.hidden);
    ASSERT_EQ(e.fields.size(), 6u);
    // An enumeration field is announced as "uint"; its meaning is carried by the symbols.
    const char* types[] = {"uint", "uint", "int", "bool", "float", "(invalid YRB field type)"};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(e.fields[i].type, types[i]) << i;
    EXPECT_EQ(e.fields[0].size, 8u);
    EXPECT_EQ(e.fields[0].description, "address");
    // Ordered by value although 2 was added first. Elements added after the attachment are
    // appended instead, as the test of enumeration changes shows.
    EXPECT_EQ(symbols("INST", 1), "1=narrow 2=wide ");
    EXPECT_TRUE(e.options.empty()) << "sizes of 8 bytes and below need no byte arrays";
    // A second attachment does nothing.
    auto other = std::make_shared<TarvoEventSourceMirror>(h.client.get());
    source.setTarvoInstance(other);
    EXPECT_EQ(source.getTarvoInstance(), mirror.get());
    // The client's service must not have received the source from the ignored attachment.
    EXPECT_FALSE(h.client->getBuilder().getEventService().hasEventSource("INST"));
}

TEST_F(MirrorFixture, VariableAndWideFieldsAnnounceTheByteArrayOptionOnce)
{
    EventSourceBase text("TEXT", "");
    text.addField("MSG", "", YRB::v1::TYPE_STRING, 0, 64);
    text.addField("BLOB", "", YRB::v1::TYPE_UINT, 16, 0);
    text.setTarvoInstance(mirror);
    const EventSourceEntry& e = entry("TEXT");
    // Both fields call for the option, one through its variable length and one through its 16
    // bytes, but it is stored once under its name.
    ASSERT_EQ(e.options.size(), 1u);
    const AttributeInfo& option = e.options.at("useByteArray");
    EXPECT_EQ(option.type, "bool");
    EXPECT_EQ(option.description,
              "Use byte array type for data (true, default) or use uint64_t[] array for data (false).");
    EXPECT_TRUE(option.defval.toBool());
    // The size of 0 is carried over as it is; the limit of 64 does not take its place.
    EXPECT_EQ(e.fields[0].size, 0u);

    // A field added to a mirrored source only appends its description: the
    // option comes with a mirror built anew (here through a rename whose old
    // mirror is gone).
    EventSourceBase narrow("NARROW", "");
    narrow.addField("A", "", YRB::v1::TYPE_UINT, 4, 0);
    narrow.setTarvoInstance(mirror);
    EXPECT_TRUE(entry("NARROW").options.empty());
    narrow.addField("B", "", YRB::v1::TYPE_UINT, 0, 20);
    ASSERT_EQ(entry("NARROW").fields.size(), 2u);
    EXPECT_EQ(entry("NARROW").fields[1].name, "B");
    EXPECT_TRUE(entry("NARROW").options.empty());
    events.deleteEventSource("NARROW");
    narrow.setName("WIDE");
    EXPECT_EQ(entry("WIDE").options.count("useByteArray"), 1u);
}

TEST_F(MirrorFixture, ExistingSourceOfTheNameIsOverwrittenWithAWarning)
{
    events.addEventSource("trace").description = "old";
    EventSourceBase source("trace", "new");
    source.addField("X", "", YRB::v1::TYPE_UINT, 4, 0);
    ::testing::internal::CaptureStdout();
    source.setTarvoInstance(mirror);
    // The whole output is compared, so the warning must appear exactly once and nothing else may
    // be printed while attaching.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Warning: EventSourceBase::createTarvoEventSource(): Overwriting existing event source 'trace'\n");
    EXPECT_EQ(entry("trace").description, "new");
    // The old entry had no fields and another description. Both now come from the source, so
    // nothing of the old text remains.
    EXPECT_EQ(entry("trace").fields.size(), 1u);
}

TEST_F(MirrorFixture, RenamesAndDescriptionsFollowTheSource)
{
    EventSourceBase source("A", "first");
    source.addField("X", "", YRB::v1::TYPE_UINT, 4, 0);
    source.setTarvoInstance(mirror);
    source.setDescription("second");
    EXPECT_EQ(entry("A").description, "second");
    source.setName("B");
    EXPECT_FALSE(events.hasEventSource("A"));
    // The renamed entry keeps its field and the description changed after the attachment, so a
    // rename loses no earlier update.
    EXPECT_EQ(entry("B").fields.size(), 1u);
    EXPECT_EQ(entry("B").description, "second");
    // With its mirror gone, a rename builds it again under the new name.
    events.deleteEventSource("B");
    source.setDescription("third"); // nothing to update
    source.setName("C");
    // The source kept "third" itself while it had no entry to update, and the rebuilt entry takes
    // its text from there.
    EXPECT_EQ(entry("C").description, "third");
    EXPECT_EQ(entry("C").fields.size(), 1u);
    EXPECT_EQ(std::string(source.getName()), "C");
}

TEST_F(MirrorFixture, EnumerationChangesMatchStoredValuesByNumber)
{
    EventSourceBase source("S", "");
    source.addField("F", "", YRB::v1::TYPE_ENUM, 1, 0);
    source.setTarvoInstance(mirror);
    source.addEnumElement(0, 16, "sixteen");
    source.addEnumElement(0, 3, "three");
    // In the order of adding, since each later element is appended to the existing list.
    EXPECT_EQ(symbols("S", 0), "16=sixteen 3=three ");
    // Values stored as text by somebody else still match.
    auto& enums = entry("S").fields[0].enums;
    enums.push_back({TarvoValue::makeString("0x10"), "hex", ""});
    enums.push_back({TarvoValue::makeString("1.6e1"), "float", ""});
    enums.push_back({TarvoValue::makeString("abc"), "zero", ""});
    source.renameEnumElement(0, 16, "SIXTEEN");
    // Renaming 16 reaches three entries, the number and the two texts that read as 16. Only the
    // symbols change; the stored values keep their form.
    EXPECT_EQ(symbols("S", 0), "16=SIXTEEN 3=three \"0x10\"=SIXTEEN \"1.6e1\"=SIXTEEN \"abc\"=zero ");
    source.removeEnumElement(0, 16);
    // Removal takes out every entry that matches the number, not just the first.
    EXPECT_EQ(symbols("S", 0), "3=three \"abc\"=zero ");
    // "abc" reads as 0: renaming 0 reaches it although the field has no 0.
    source.renameEnumElement(0, 0, "nil");
    EXPECT_EQ(symbols("S", 0), "3=three \"abc\"=nil ");
}

TEST_F(MirrorFixture, EnumerationErrorsAndUnmirroredSources)
{
    EventSourceBase source("S", "");
    source.addField("F", "", YRB::v1::TYPE_ENUM, 1, 0);
    source.setTarvoInstance(mirror);
    // Renamed behind the source's back. The mirror finds fields by name, so F is no longer found
    // and each of the three operations reports it under its own name.
    entry("S").fields[0].name = "G";
    EXPECT_EQ(internalError([&] { source.addEnumElement(0, 1, "one"); }), "addEnumElement(): Field F not found");
    EXPECT_EQ(internalError([&] { source.renameEnumElement(0, 1, "uno"); }), "renameEnumElement(): Field F not found");
    EXPECT_EQ(internalError([&] { source.removeEnumElement(0, 1); }), "removeEnumElement(): Field F not found");
    // An entry without any fields gives a different message from one that merely lacks the wanted
    // name.
    entry("S").fields.clear();
    EXPECT_EQ(internalError([&] { source.addEnumElement(0, 2, "two"); }),
              "EventSourceInfo has no fields to add an enum element to.");
    // Without an event source of its name only the field's own table changes.
    events.deleteEventSource("S");
    // A missing entry is no error, unlike a missing field within an existing entry: the call
    // returns 1 and must not create the entry anew.
    EXPECT_EQ(source.addEnumElement(0, 5, "five"), 1);
    EXPECT_EQ(std::string(source.getField(0)->lookupEnumSymbol(5)), "five");
    EXPECT_FALSE(events.hasEventSource("S"));
}

TEST_F(MirrorFixture, ComponentTraceMirrorsListedAndLaterSources)
{
    ComponentTrace trace("ToyCore", "1.0");
    auto* early = new EventSourceBase("EARLY", "");
    trace.addOwnedEventSource(early);
    auto* hidden = new EventSourceBase("SECRET", "");
    trace.addOwnedHiddenEventSource(hidden);
    // Attaching mirrors the sources already listed; those added afterwards are mirrored as they
    // are added.
    trace.setTarvoInstance(mirror);
    EXPECT_TRUE(events.hasEventSource("EARLY"));
    // Compared with the trace's own setting instead of a fixed value, because hidden sources are
    // shown when showHidden() is true.
    EXPECT_EQ(entry("SECRET").hidden, !trace.showHidden());
    trace.addOwnedEventSource(new EventSourceBase("LATE", ""));
    EXPECT_TRUE(events.hasEventSource("LATE"));
    // The first instance stays.
    trace.setTarvoInstance(std::make_shared<TarvoEventSourceMirror>(h.client.get()));
    EXPECT_EQ(trace.getTarvoInstance(), mirror.get());
}

TEST_F(MirrorFixture, RevokedMirrorReachesNothing)
{
    auto source = std::make_unique<EventSourceBase>("S", "");
    source->setTarvoInstance(mirror);
    // Has to come before the server is destroyed, since the mirror would otherwise still refer to
    // it.
    mirror->revoke();
    // The instance may be gone now; the source keeps working.
    h.server.reset();
    // Each kind of change is tried once: description, field, name and enumeration element. None
    // may fail or touch the destroyed instance.
    source->setDescription("d");
    source->addField("F", "", YRB::v1::TYPE_UINT, 4, 0);
    source->setName("T");
    EXPECT_EQ(source->addEnumElement(0, 1, "one"), 1);
    EXPECT_EQ(mirror->instance(), nullptr);
}
