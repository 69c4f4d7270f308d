// Checkpoint base: a component's state saved through cp::BaseCheckpoint into
// a stream directory and restored into a fresh object; header checks with
// their messages on the CHECKPOINT_MESSAGE trace source.
#include "foundation/checkpoint/PYXStreamInterface.h"
#include "foundation/json/JSONReader.h"
#include "foundation/json/JSONWriter.h"
#include "interfaces/xoba/XOBAAllUnsupported.h"
#include "support/RunCommand.h"
#include "trace/ComponentTrace.h"
#include "trace/EventSource.h"
#include "trace/checkpoint/BaseCheckpoint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>

namespace {

namespace fs = std::filesystem;

// The component: answers its XOBA interface (for its name) and, optionally, its trace.
class Component : public XOBAAllUnsupported {
public:
    explicit Component(const char* name, bool withTrace = true) : m_name(name), m_withTrace(withTrace) {}
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t, uint32_t*) override
    {
        if (std::strcmp(ifName, "mdlapi.XOBA2") == 0)
            return this;
        if (m_withTrace && std::strcmp(ifName, "vq.ComponentTrace") == 0)
            return &trace;
        return nullptr;
    }
    mdlapi::XOBAReturn_t XOBAGetTargetInfo(mdlapi::XOBATargetInfo_t* info) override
    {
        std::strcpy(info->targetName, m_name.c_str());
        return mdlapi::XOBA_STATUS_OK;
    }
    vq::ComponentTrace trace;

private:
    std::string m_name;
    bool m_withTrace;
};

struct State {
    uint32_t pc = 0;
    uint64_t cycles = 0;
    int16_t bias = 0;
    double ratio = 0;
    bool halted = false;
    std::string label;
    std::vector<uint32_t> regs;
    bool operator==(const State&) const = default;
};

class CoreCheckpoint : public cp::BaseCheckpoint {
public:
    CoreCheckpoint(mdlapi::CAInterface* owner, State& state) : cp::BaseCheckpoint(owner), m_state(state) {}
    uint32_t revision = 3;
    bool openTwice = false;
    bool openNone = false;
    bool topLevelVersion = false;

    void serialize() override
    {
        if (openNone)
            return;
        cp::SerializationInterface* s = open_stream("core");
        s->field("pc", &m_state.pc);
        s->field("cycles", &m_state.cycles);
        s->start_object("misc");
        s->field("bias", &m_state.bias);
        s->field("ratio", &m_state.ratio);
        s->field("halted", &m_state.halted);
        s->field("label", &m_state.label);
        s->end_object("misc");
        size_t n = m_state.regs.size();
        s->start_array("regs", &n);
        if (!s->is_saving())
            m_state.regs.resize(n);
        for (uint32_t& r : m_state.regs)
            s->field(nullptr, &r);
        s->end_array("regs");
        if (topLevelVersion) {
            uint32_t v = 1;
            s->field("version", &v);
        }
        cp::SerializationInterface* mem = open_stream(openTwice ? "core" : "mem.0");
        uint64_t base = 0x8000;
        mem->field("base", &base);
    }
    void preconditions(const char*, cp::SerializationInterface* s) override { s->field("revision", &revision); }

private:
    State& m_state;
};

// Collects the texts fired on CHECKPOINT_MESSAGE and counts the four others.
struct Listener {
    std::vector<std::string> messages;
    std::vector<std::string> events;

    static void onMessage(void* u, const YRB::v1::EventClass* c, const YRB::v1::EventRecord* r)
    {
        const char* text = reinterpret_cast<const char*>(r) + c->getFieldOffset(0);
        static_cast<Listener*>(u)->messages.emplace_back(text);
    }
    static void onEvent(void* u, const YRB::v1::EventClass* c, const YRB::v1::EventRecord*)
    {
        static_cast<Listener*>(u)->events.emplace_back(c->getTraceSource()->getName());
    }
    void attach(vq::ComponentTrace& t)
    {
        t.getTraceSourceByName("CHECKPOINT_MESSAGE")->createEventClass(1)->registerCallback(onMessage, this);
        for (const char* n :
             {"CHECKPOINT_SAVE_START", "CHECKPOINT_SAVE_END", "CHECKPOINT_RESTORE_START", "CHECKPOINT_RESTORE_END"})
            t.getTraceSourceByName(n)->createEventClass(0)->registerCallback(onEvent, this);
    }
};

class BaseCheckpointTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = std::string(PYX_TEST_BINARY_DIR) + "/basecp-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    State sample() const
    {
        State s;
        s.pc = 0x80001000;
        s.cycles = 0xFFFFFFFFFFFFFFF0ull;
        s.bias = -12;
        s.ratio = 0.123456789;
        s.halted = true;
        s.label = "core \"0\"\n";
        s.regs = {1, 2, 0xFFFFFFFFu};
        return s;
    }

    bool saveSample(const char* name = "cpu0")
    {
        Component c(name);
        State s = sample();
        CoreCheckpoint cp(&c, s);
        pyx::PYXStreamInterface streams(m_dir.string(), name);
        return cp.save(&streams);
    }

    std::string file(const std::string& name) const
    {
        std::ifstream in(m_dir / name);
        std::ostringstream os;
        os << in.rdbuf();
        return os.str();
    }
    void writeFile(const std::string& name, const std::string& text) const { std::ofstream(m_dir / name) << text; }

    // Restores cpu0 into a fresh object and gives what it reported.
    bool restoreInto(State& s, Listener& l, const char* name = "cpu0")
    {
        Component c(name);
        CoreCheckpoint cp(&c, s);
        l.attach(c.trace);
        pyx::PYXStreamInterface streams(m_dir.string(), "cpu0");
        return cp.restore(&streams);
    }

    fs::path m_dir;
};

TEST_F(BaseCheckpointTest, SavedStateRestoresIntoAFreshObject)
{
    Component c("cpu0");
    State saved = sample();
    Listener l;
    {
        CoreCheckpoint cp(&c, saved);
        l.attach(c.trace);
        pyx::PYXStreamInterface streams(m_dir.string(), "cpu0");
        ASSERT_TRUE(cp.save(&streams));
    }
    EXPECT_EQ(l.events, (std::vector<std::string>{"CHECKPOINT_SAVE_START", "CHECKPOINT_SAVE_END"}));
    EXPECT_TRUE(l.messages.empty());
    ASSERT_TRUE(fs::exists(m_dir / "cpu0-core"));
    ASSERT_TRUE(fs::exists(m_dir / "cpu0-mem.0"));

    State restored;
    Listener r;
    EXPECT_TRUE(restoreInto(restored, r));
    EXPECT_EQ(restored, saved);
    EXPECT_TRUE(r.messages.empty());
    EXPECT_EQ(r.events, (std::vector<std::string>{"CHECKPOINT_RESTORE_START", "CHECKPOINT_RESTORE_END"}));
}

TEST_F(BaseCheckpointTest, StoredStreamWithTrailingTextRestores)
{
    State saved = sample();
    ASSERT_TRUE(saveSample());
    writeFile("cpu0-core", file("cpu0-core") + "\ntrailing text\n");
    State restored;
    Listener r;
    EXPECT_TRUE(restoreInto(restored, r));
    EXPECT_EQ(restored, saved);
    EXPECT_TRUE(r.messages.empty());
}

TEST_F(BaseCheckpointTest, DocumentsPutTheHeaderFirstAndAreJSON)
{
    ASSERT_TRUE(saveSample());
    // Python's json module reads the document and reports the member order.
    auto r = pyxtest::runCommand("/usr/bin/python3 -c \"import json,sys; d=json.load(open(sys.argv[1]), "
                                 "object_pairs_hook=lambda p: p); print([k for k,v in d]); "
                                 "print(dict(d)['component'], dict(d)['version'], dict(d)['preconditions'])\" " +
                                     pyxtest::shellQuote((m_dir / "cpu0-core").string()),
                                 true);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output,
              "['component', 'version', 'cycles', 'misc', 'pc', 'preconditions', 'regs']\n"
              "cpu0 [11, 24, 13] [('revision', 3)]\n");
}

TEST_F(BaseCheckpointTest, ChangedVersionFailsWithTheDifferenceReported)
{
    struct Case {
        const char* version;
        std::vector<std::string> messages;
    } cases[] = {
        {"[11, 24, 12]",
         {"version[2] is inconsistent: Expected 12, found 13", "Error: Checkpointing preconditions do not hold true"}},
        {"[10, 24, 13]",
         {"version[0] is inconsistent: Expected 10, found 11", "Error: Checkpointing preconditions do not hold true"}},
        {"[11, 24, 13, 1]",
         {"Error: end_array(\"version\") called before all elements were consumed. 3items consumed but array has 4 "
          "elements"}},
        {"[11, 24]", {"Error: JSON array index out of range (index 2 but array size 2)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        ASSERT_TRUE(saveSample());
        std::string text = file("cpu0-core");
        size_t at = text.find("[");
        size_t end = text.find("]");
        ASSERT_NE(end, std::string::npos);
        text.replace(at, end - at + 1, c.version);
        writeFile("cpu0-core", text);
        State s;
        Listener l;
        EXPECT_FALSE(restoreInto(s, l));
        EXPECT_EQ(l.messages, c.messages);
        EXPECT_EQ(l.events, (std::vector<std::string>{"CHECKPOINT_RESTORE_START", "CHECKPOINT_RESTORE_END"}));
        EXPECT_EQ(s.pc, 0u); // nothing restored
    }
}

TEST_F(BaseCheckpointTest, OtherComponentAndPreconditionDifferences)
{
    ASSERT_TRUE(saveSample("cpu0"));
    State s;
    Listener l;
    EXPECT_FALSE(restoreInto(s, l, "cpu1"));
    EXPECT_EQ(l.messages,
              (std::vector<std::string>{"component is inconsistent: Expected cpu0, found cpu1",
                                        "Error: Checkpointing preconditions do not hold true"}));

    Component c("cpu0");
    State t;
    CoreCheckpoint cp(&c, t);
    cp.revision = 4;
    Listener m;
    m.attach(c.trace);
    pyx::PYXStreamInterface streams(m_dir.string(), "cpu0");
    EXPECT_FALSE(cp.restore(&streams));
    EXPECT_EQ(m.messages,
              (std::vector<std::string>{"preconditions.revision is inconsistent: Expected 3, found 4",
                                        "Error: Checkpointing preconditions do not hold true"}));
}

TEST_F(BaseCheckpointTest, BrokenOrMissingStreams)
{
    struct Case {
        const char* content; // null: no file
        const char* message;
    } cases[] = {
        {nullptr, "Error: Failed to read stream"},
        {"", "Error: Error parsing JSON"},
        {"{\"component\": \"cpu0\", \"version\": [11, 24, 13]}", "Error: JSON object has no key \"preconditions\""},
        {"[1]", "Error: tried to access value of type integer as string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(no file)");
        std::error_code ec;
        fs::remove(m_dir / "cpu0-core", ec);
        if (c.content)
            writeFile("cpu0-core", c.content);
        State s;
        Listener l;
        EXPECT_FALSE(restoreInto(s, l));
        ASSERT_EQ(l.messages.size(), 1u);
        EXPECT_EQ(l.messages[0], c.message);
    }
}

TEST_F(BaseCheckpointTest, CallerErrorsOfTheSubclass)
{
    Component c("cpu0");
    State s = sample();
    Listener l;
    CoreCheckpoint cp(&c, s);
    l.attach(c.trace);
    pyx::PYXStreamInterface streams(m_dir.string(), "cpu0");

    cp.openTwice = true;
    EXPECT_FALSE(cp.save(&streams));
    EXPECT_EQ(l.messages, (std::vector<std::string>{"Error: Stream \"core\" is already open"}));
    EXPECT_TRUE(fs::exists(m_dir / "cpu0-core")); // what was opened is still written

    l.messages.clear();
    cp.openTwice = false;
    cp.topLevelVersion = true;
    EXPECT_FALSE(cp.save(&streams));
    EXPECT_EQ(l.messages, (std::vector<std::string>{"Error: field \"version\" already exists"}));

    fs::remove_all(m_dir);
    fs::create_directory(m_dir);
    l.messages.clear();
    cp.topLevelVersion = false;
    cp.openNone = true;
    EXPECT_TRUE(cp.save(&streams));
    EXPECT_TRUE(fs::is_empty(m_dir));
    EXPECT_TRUE(l.messages.empty());
}

TEST_F(BaseCheckpointTest, WithoutComponentTraceNothingIsHeardButItWorks)
{
    Component c("cpu0", false);
    State saved = sample();
    {
        CoreCheckpoint cp(&c, saved);
        pyx::PYXStreamInterface streams(m_dir.string(), "cpu0");
        EXPECT_TRUE(cp.save(&streams));
    }
    EXPECT_EQ(c.trace.getNumTraceSources(), 0u);
    State restored;
    CoreCheckpoint cp(&c, restored);
    pyx::PYXStreamInterface streams(m_dir.string(), "cpu0");
    EXPECT_TRUE(cp.restore(&streams));
    EXPECT_EQ(restored, saved);
    EXPECT_EQ(cp.component_name(), "cpu0");
    EXPECT_EQ(cp.ObtainInterface("mdlapi.XOBA2", 0, nullptr), &c);
}

TEST_F(BaseCheckpointTest, SourcesAreListedAndLeaveTheTraceWithTheCheckpoint)
{
    Component c("cpu0");
    State s;
    {
        CoreCheckpoint cp(&c, s);
        EXPECT_EQ(c.trace.getNumTraceSources(), 5u);
        const YRB::v1::TraceSource* m = c.trace.getTraceSourceByName("CHECKPOINT_MESSAGE");
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->getDescription(), "Report error messages from the checkpointing process");
        ASSERT_EQ(m->getNumFields(), 1u);
        EXPECT_STREQ(m->getField(0)->getName(), "message");
        EXPECT_STREQ(m->getField(0)->getDescription(), "Message contents.");
        EXPECT_EQ(m->getField(0)->getType(), 5u);
        EXPECT_EQ(m->getField(0)->getSize(), 0u);
        EXPECT_EQ(m->getField(0)->getMaxSize(), 1024u);
        EXPECT_STREQ(c.trace.getTraceSourceByName("CHECKPOINT_SAVE_START")->getDescription(),
                     "Checkpoint save about to start");
        // A long message is cut to 1023 bytes and its NUL.
        Listener l;
        l.attach(c.trace);
        cp.report_message(std::string(3000, 'x').c_str());
        ASSERT_EQ(l.messages.size(), 1u);
        EXPECT_EQ(l.messages[0], std::string(1023, 'x'));
    }
    EXPECT_EQ(c.trace.getNumTraceSources(), 0u);
}

} // namespace
