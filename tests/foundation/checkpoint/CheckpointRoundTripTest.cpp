// A state object saved into a stream directory, restored and checked back,
// through the same serializer walk in all three directions.
#include "foundation/checkpoint/JSONSerialization.h"
#include "foundation/checkpoint/PYXStreamInterface.h"
#include "foundation/checkpoint/StreamFiles.h"
#include "foundation/json/JSONReader.h"
#include "foundation/json/JSONWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vq::JSONValue;

struct Register {
    std::string name;
    uint64_t value = 0;
    bool operator==(const Register&) const = default;
};

// The members cover the integer widths from 8 to 64 bits in both signs, plus double, bool, string
// and two kinds of array, so one walk passes each of these types through the serializer.
struct CoreState {
    uint8_t mode = 0;
    int8_t delta = 0;
    uint16_t irq = 0;
    int16_t bias = 0;
    uint32_t pc = 0;
    int32_t offset = 0;
    uint64_t cycles = 0;
    int64_t skew = 0;
    double ratio = 0, sum = 0, whole = 0;
    bool halted = false;
    std::string label;
    std::vector<Register> regs;
    std::vector<uint32_t> memory;
    // The comparison takes in each member, including ones added later. A new member left out of
    // walk() makes the round trip fail once sampleState() gives it a value other than its default.
    bool operator==(const CoreState&) const = default;

    // One walk serves all three directions: it hands over pointers, and the serializer decides
    // whether to read through them, write through them or compare. That is why the method cannot
    // be const.
    void walk(cp::SerializationInterface& s)
    {
        s.field("mode", &mode);
        s.field("delta", &delta);
        s.field("irq", &irq);
        s.field("bias", &bias);
        s.start_object("cpu");
        s.field("pc", &pc);
        s.field("offset", &offset);
        // When saving, n carries the live count in. When restoring, start_array overwrites it with
        // the count from the document, and the vector must be resized before the loop below takes
        // references to its elements. CHECK also answers is_saving() with true, so a checked
        // object keeps its own size.
        size_t n = regs.size();
        s.start_array("regs", &n);
        if (!s.is_saving())
            regs.resize(n);
        for (Register& r : regs) {
            // Array elements have no names, so nullptr stands in both the start and the end call.
            s.start_object(nullptr);
            s.field("name", &r.name);
            s.field("value", &r.value);
            s.end_object(nullptr);
        }
        s.end_array("regs");
        s.end_object("cpu");
        s.field("cycles", &cycles);
        s.field("skew", &skew);
        s.field("ratio", &ratio);
        s.field("sum", &sum);
        s.field("whole", &whole);
        s.field("halted", &halted);
        s.field("label", &label);
        // n still holds the register count here and has to be set again before the next array.
        n = memory.size();
        s.start_array("memory", &n);
        if (!s.is_saving())
            memory.resize(n);
        for (uint32_t& m : memory)
            s.field(nullptr, &m);
        s.end_array("memory");
    }
};

CoreState sampleState()
{
    CoreState c;
    c.mode = 200;
    c.delta = -100;
    c.irq = 65535;
    c.bias = -32768;
    // 4294967280 lies above the int32 range, so a detour through a signed 32-bit number would
    // show.
    c.pc = 0xFFFFFFF0u;
    c.offset = std::numeric_limits<int32_t>::min();
    c.cycles = std::numeric_limits<uint64_t>::max();
    c.skew = std::numeric_limits<int64_t>::min();
    c.ratio = 0.123456789;
    // The sum is not the double nearest to 0.3; it needs 17 significant digits
    // (0.30000000000000004) to come back bit for bit.
    c.sum = 0.1 + 0.2;
    c.whole = 3.0;
    c.halted = true;
    // The explicit length of 11 keeps the bytes after the embedded NUL; without it the string
    // would end at "core". The rest needs escaping or is not plain ASCII text.
    c.label = std::string("core\0\"\\\t\xC3\xA9\x7F", 11);
    c.regs = {{"r0", 1}, {"sp", 0x8000}, {"", 0}};
    c.memory = {0, 1, 0xDEADBEEF};
    return c;
}

class CheckpointDir : public testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "pyx-cp-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, and tmpl
        // holds the real name only after the call.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    void save(const CoreState& state)
    {
        // walk() is not const, so a const state is saved through a copy.
        CoreState copy = state;
        cp::JSONSerialization<cp::SAVE> s(nullptr);
        copy.walk(s);
        std::ostringstream text;
        vq::JSONCheckpointWriter(false, true).write(text, s.root());
        pyx::PYXStreamInterface streams(dir.string(), "core0");
        // A fatal assertion leaves only this helper; the calling test runs on.
        ASSERT_TRUE(cp::writeStreamFile(&streams, "root", text));
    }

    // ASSERT macros need a void function, so failures here are recorded with EXPECT and the
    // document is returned regardless.
    JSONValue load()
    {
        pyx::PYXStreamInterface streams(dir.string(), "core0");
        std::istringstream text;
        EXPECT_TRUE(cp::readStreamFile(&streams, "root", text));
        vq::JSONStreamReader reader(text);
        JSONValue doc;
        EXPECT_TRUE(reader.parseDocument(doc, false)) << reader.errors();
        return doc;
    }

    fs::path dir;
};

struct Messages : cp::SerializationInterface::Callback {
    std::vector<std::string> texts;
    void report_message(const char* text) override { texts.emplace_back(text); }
};

TEST_F(CheckpointDir, SaveRestoreGivesEqualValues)
{
    const CoreState original = sampleState();
    save(original);
    ASSERT_TRUE(fs::exists(dir / "core0-root"));

    JSONValue doc = load();
    cp::JSONSerialization<cp::RESTORE> r(nullptr, doc);
    CoreState restored;
    restored.walk(r);
    EXPECT_TRUE(restored == original);
    // operator== would accept 0.0 for -0.0; comparing the bytes demands the same bit pattern.
    EXPECT_EQ(std::memcmp(&restored.ratio, &original.ratio, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&restored.sum, &original.sum, sizeof(double)), 0);

    Messages m;
    cp::JSONSerialization<cp::CHECK> c(&m, doc);
    CoreState same = original;
    same.walk(c);
    EXPECT_TRUE(c.consistent());
    EXPECT_TRUE(m.texts.empty());
}

TEST_F(CheckpointDir, CheckReportsEachDifferingField)
{
    save(sampleState());
    JSONValue doc = load();
    CoreState running = sampleState();
    // A uint8_t is reported as a character, so 200 appears as that single byte and 66 as B.
    running.mode = 'B';
    running.pc = 0x1234;
    running.regs[1].value = 0x8004;
    running.regs[2].name = "pc";
    running.ratio = 0.5;
    running.halted = false;
    running.memory[2] = 7;
    Messages m;
    cp::JSONSerialization<cp::CHECK> c(&m, doc);
    running.walk(c);
    EXPECT_FALSE(c.consistent());
    // Messages follow the order of the walk. Numbers appear in decimal (0x1234 is 4660), doubles
    // with six significant digits, and the empty register name leaves nothing between "Expected"
    // and the comma.
    EXPECT_EQ(m.texts,
              (std::vector<std::string>{
                  std::string("mode is inconsistent: Expected ") + char(200) + ", found B",
                  "cpu.pc is inconsistent: Expected 4294967280, found 4660",
                  "cpu.regs[1].value is inconsistent: Expected 32768, found 32772",
                  "cpu.regs[2].name is inconsistent: Expected , found pc",
                  "ratio is inconsistent: Expected 0.123457, found 0.5",
                  "halted is inconsistent: Expected 1, found 0",
                  "memory[2] is inconsistent: Expected 3735928559, found 7",
              }));
}

TEST_F(CheckpointDir, SavedDocumentIsTheCheckpointLayout)
{
    cp::JSONSerialization<cp::SAVE> s(nullptr);
    std::string component = "pyx::SimulationEngine";
    s.field("component", &component);
    s.start_array("version", nullptr);
    for (uint32_t v : {11u, 24u, 13u})
        s.field(nullptr, &v);
    s.end_array("version");
    s.start_object("preconditions");
    s.end_object("preconditions");
    double tick = 2.5;
    s.field("a", &tick);
    std::ostringstream text;
    vq::JSONCheckpointWriter(false, true).write(text, s.root());
    // "a" is saved after "preconditions" but written before it, so the text does not follow the
    // order of the calls. An empty object still takes two lines, and no newline follows the last
    // brace.
    EXPECT_EQ(text.str(),
              "{\n"
              "    \"component\" : \"pyx::SimulationEngine\",\n"
              "    \"version\" : [11, 24, 13],\n"
              "    \"a\" : 2.5,\n"
              "    \"preconditions\" : {\n"
              "    }\n"
              "}");
}

} // namespace
