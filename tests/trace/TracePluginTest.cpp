// A trace plug-in built at test time from the public trace headers alone (as
// strict C++17, with every compiler on the machine) registers callbacks on
// event classes; an independent Python check unpacks the records it received.
#include "TraceTestSupport.h"

#include "foundation/json/JSONValue.h"
#include "foundation/json/JSONWriter.h"
#include "support/RunCommand.h"
#include "trace/ComponentTrace.h"
#include "trace/EventSource.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace tracetest;
using pyxtest::runCommand;

using AttachFn = int (*)(mdlapi::CAInterface*, int, const char*, uint32_t, const char*, const char*);
using DetachFn = int (*)(int);

// Both compilers are installed by scripts/install-deps; a missing one fails its build step.
std::vector<std::string> compilers() { return {"g++", "clang++"}; }

// Only the headers a plug-in is given: nothing else of the library is reachable.
bool copyPublicHeaders(const fs::path& include)
{
    const fs::path src = PYX_TEST_SOURCE_DIR;
    const char* headers[] = {"interfaces/yrb/EventFieldType.h", "interfaces/yrb/EventClass.h",
                             "interfaces/yrb/TraceSource.h",    "interfaces/yrb/ComponentTraceInterface.h",
                             "interfaces/mdlapi/CAInterface.h", "interfaces/Export.h"};
    std::error_code ec;
    for (const char* h : headers) {
        fs::create_directories((include / h).parent_path(), ec);
        if (!fs::copy_file(src / h, include / h, fs::copy_options::overwrite_existing, ec))
            return false;
    }
    return true;
}

struct FieldSpec {
    const char* name;
    uint32_t type;
    uint16_t size;
    uint16_t maxSize;
};

// PC, FLAGS, TEXT (string, 8 reserved), DELTA (signed 16), NAME (string, 16), DATA (bytes, 4).
const FieldSpec kFields[] = {
    {"PC", YRB::v1::TYPE_UINT, 8, 0},   {"FLAGS", YRB::v1::TYPE_UINT, 1, 0},   {"TEXT", YRB::v1::TYPE_STRING, 0, 8},
    {"DELTA", YRB::v1::TYPE_INT, 2, 0}, {"NAME", YRB::v1::TYPE_STRING, 0, 16}, {"DATA", YRB::v1::TYPE_UINT, 0, 4},
};

struct Event {
    uint64_t pc;
    uint8_t flags;
    const char* text;
    int16_t delta;
    const char* name;
    std::vector<uint8_t> data;
};

const std::vector<Event> kEvents = {
    {0x8000, 0x81, "abc", -2, "core0", {1, 2, 0xff}},
    {0xffffffffffffffffull, 0, "exactly", 32767, "0123456789abcdef_cut", {9, 8, 7, 6, 5}},
    {1, 0xff, "", -32768, "", {}},
    {0x123456789abcull, 7, "a much longer text than fits", 0, "fifteen chars..", {0}},
};

vq::JSONValue specDocument(uint32_t mask)
{
    vq::JSONValue doc = vq::JSONValue::makeObject();
    vq::JSONValue fields = vq::JSONValue::makeArray(0);
    for (const FieldSpec& f : kFields) {
        vq::JSONValue o = vq::JSONValue::makeObject();
        o["name"] = f.name;
        o["type"] = f.type;
        o["size"] = static_cast<uint32_t>(f.size);
        o["maxSize"] = static_cast<uint32_t>(f.maxSize);
        fields.append(o);
    }
    doc["fields"] = fields;
    doc["mask"] = mask;
    vq::JSONValue events = vq::JSONValue::makeArray(0);
    for (const Event& e : kEvents) {
        vq::JSONValue v = vq::JSONValue::makeArray(0);
        v.append(e.pc).append(static_cast<uint32_t>(e.flags)).append(e.text).append(static_cast<int64_t>(e.delta));
        v.append(e.name);
        vq::JSONValue bytes = vq::JSONValue::makeArray(0);
        for (uint8_t b : e.data)
            bytes.append(static_cast<uint32_t>(b));
        v.append(bytes);
        events.append(v);
    }
    doc["events"] = events;
    return doc;
}

TEST(TracePlugin, RecordsReceivedByAPluginBuiltFromThePublicHeadersMatchTheLayout)
{
    ScratchDir dir("plugin");
    ASSERT_FALSE(dir.path().empty());
    const fs::path include = dir.path() / "include";
    ASSERT_TRUE(copyPublicHeaders(include));

    for (const std::string& cxx : compilers()) {
        SCOPED_TRACE(cxx);
        const std::string so = (dir.path() / ("trace_plugin_" + cxx + ".so")).string();
        auto build = runCommand(
            cxx + " -std=c++17 -Wall -Wextra -Wpedantic -Werror -O1 -shared -fPIC -I" +
                pyxtest::shellQuote(include.string()) + " -o " + pyxtest::shellQuote(so) + " " +
                pyxtest::shellQuote(std::string(PYX_TEST_SOURCE_DIR) + "/tests/trace/hosts/trace_record_plugin.cpp"),
            true);
        ASSERT_EQ(build.status, 0) << build.output;
        void* handle = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        auto attach = reinterpret_cast<AttachFn>(dlsym(handle, "trace_plugin_attach"));
        auto detach = reinterpret_cast<DetachFn>(dlsym(handle, "trace_plugin_detach"));
        ASSERT_NE(attach, nullptr);
        ASSERT_NE(detach, nullptr);

        {
            vq::ComponentTrace trace("CPU", "1.0");
            vq::EventSource<uint64_t, uint8_t, const char*, int16_t, const char*, vq::TraceBytes> source(
                "exec", "executed instructions");
            for (const FieldSpec& f : kFields)
                source.addField(f.name, "", f.type, f.size, f.maxSize);
            trace.addEventSource(&source);

            // Every field, and a selection that leaves out FLAGS and DELTA.
            const uint32_t masks[] = {0x3f, 0x35};
            for (int slot = 0; slot < 2; ++slot) {
                const std::string base = (dir.path() / (cxx + "_" + std::to_string(slot))).string();
                ASSERT_EQ(
                    attach(&trace, slot, "exec", masks[slot], (base + ".layout").c_str(), (base + ".bin").c_str()), 0);
            }
            EXPECT_TRUE(source.isActive());
            for (const Event& e : kEvents)
                source.fire(e.pc, e.flags, e.text, e.delta, e.name,
                            vq::TraceBytes{e.data.data(), static_cast<uint32_t>(e.data.size())});
            EXPECT_EQ(detach(0), static_cast<int>(kEvents.size()));
            EXPECT_EQ(detach(1), static_cast<int>(kEvents.size()));
            EXPECT_FALSE(source.isActive());

            for (int slot = 0; slot < 2; ++slot) {
                const std::string base = (dir.path() / (cxx + "_" + std::to_string(slot))).string();
                {
                    std::ofstream spec(base + ".json");
                    vq::JSONStreamWriter(false, false).write(spec, specDocument(masks[slot]));
                }
                auto check = runCommand(
                    pyxtest::pythonPeer("trace_record_layout.py") + " " + pyxtest::shellQuote(base + ".json") + " " +
                        pyxtest::shellQuote(base + ".layout") + " " + pyxtest::shellQuote(base + ".bin"),
                    true);
                EXPECT_EQ(check.status, 0) << check.output;
                EXPECT_EQ(check.output.rfind("OK 4 records", 0), 0u) << check.output;
            }
        }
        dlclose(handle);
    }
}

} // namespace
