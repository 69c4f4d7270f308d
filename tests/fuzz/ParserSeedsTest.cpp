// Replays, with seeds for the fuzz runs, for the targets whose readers'
// suites run them nowhere: the option parser, glob matching, checkpoint
// restore, the global instance's routing of plug-in messages, plug-in
// lists, message-template descriptions and a debugger's bypass commands. Each seed
// is a well-formed input the reader accepts, so the fuzz runs start deep.
#include "foundation/cmdline/CmdLine.h"
#include "foundation/checkpoint/StreamInterface.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/protocol/TarvoRequest.h"
#include "trace/checkpoint/BaseCheckpoint.h"

#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

using namespace tarvo::r0main;

namespace {

std::string nulJoined(const std::vector<std::string>& items)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? std::string(1, '\0') : std::string()) + items[i];
    return out;
}

// Streams kept in memory, written by a save.
class MemoryStreams : public cp::StreamInterface {
public:
    mdlapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t open(const char* name, uint32_t mode) override
    {
        names.push_back(name);
        if (mode != cp::STREAM_READ)
            files[name].clear();
        return static_cast<uint32_t>(names.size() - 1);
    }
    void close(uint32_t) override {}
    uint32_t read(uint32_t, char*, uint32_t) override { return 0; }
    uint32_t write(uint32_t id, const char* buffer, uint32_t size) override
    {
        files[names.at(id)].append(buffer, size);
        return size;
    }
    std::vector<std::string> names;
    std::map<std::string, std::string> files;
};

// The state the target restores: a "root" stream with pc and regs.
class RootState : public cp::BaseCheckpoint {
public:
    RootState(uint64_t pc, std::vector<uint32_t> regs) : cp::BaseCheckpoint(nullptr), pc(pc), regs(std::move(regs)) {}
    void serialize() override
    {
        cp::SerializationInterface* s = open_stream("root");
        s->field("pc", &pc);
        size_t n = regs.size();
        s->start_array("regs", &n);
        for (uint32_t& r : regs)
            s->field(nullptr, &r);
        s->end_array("regs");
    }
    uint64_t pc;
    std::vector<uint32_t> regs;
};

std::string words(const TarvoU64JsonWriter& w)
{
    return std::string(reinterpret_cast<const char*>(w.begin), w.size() * 8);
}

std::string request(const std::string& method, uint64_t target, uint64_t requestId,
                    const std::function<void(TarvoU64JsonWriter::ObjectWriter&)>& params)
{
    TarvoRequest r;
    r.beginRequest(method, target);
    {
        auto p = r.params();
        if (params)
            params(p);
    }
    if (requestId) {
        r.message.begin[1] = requestId;
        r.open.isNotification = false;
    }
    finishRequest(r.open);
    return words(r.message);
}

} // namespace

TEST(FuzzSeeds, CommandLineOptions)
{
    std::vector<std::string> seeds = {
        nulJoined({"-a", "app.elf"}),
        nulJoined({"--application", "core0=app.elf", "--data", "blob.bin@0x1000"}),
        nulJoined({"--dump", "out.bin@mem:0x0,64", "-b", "0x100", "rest"}),
        nulJoined({"--data=x.bin@4", "--", "-a"}),
        nulJoined({"--unknown-option"}),
        nulJoined({"-a"}),
        // in a row: a scan that fails after five non-options, then a shorter
        // vector in the same buffers, which must not get those five
        nulJoined({"a", "b", "c", "d", "e", "--bogus"}),
        nulJoined({"-a", "app.elf", "more.elf"}),
        // in a row: an option before the error, then the same option
        nulJoined({"-q", "x", "--bogus"}),
        nulJoined({"-q", "x", "y"}),
    };
    // Every long and letter option with an argument when it takes one.
    for (const vq::CmdLine::Option* o = vq::CmdLine::builtinOptions; o->name; ++o) {
        seeds.push_back(o->hasArg ? nulJoined({std::string("--") + o->name, "v"}) : std::string("--") + o->name);
        if (o->value >= 33 && o->value <= 126)
            seeds.push_back(nulJoined({std::string("-") + char(o->value), "v"}));
    }
    PYX_REPLAY_FUZZ_TARGET("fuzz_cmdline", seeds, 400);
    // a cluster of many letters, each a result of its own
    PYX_REPLAY_FUZZ_TARGET("fuzz_cmdline", (std::vector<std::string>{"-" + std::string(300000, 'q')}), 4);
}

TEST(FuzzSeeds, GlobPatterns)
{
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"*", "anything"},
        {"core?", "core1"},
        {"top.*.cpu[0-3]", "top.c0.cpu2"},
        {"[!a]*", "bx"},
        {"a\\*b", "a*b"},
        {"**x", "abx"},
        {"[", "["},
        {"[a-", "a"},
        {"*.elf", "prog.elf"},
        {"cluster*.core*", "cluster0.core1"},
    };
    std::vector<std::string> seeds;
    for (const auto& [pattern, text] : cases)
        seeds.push_back(std::string(pattern) + '\0' + text);
    PYX_REPLAY_FUZZ_TARGET("fuzz_glob", seeds, 400);
    // many stars against a long text, and long runs between two stars that
    // never match: of bytes, of bytes and "?", of classes
    const auto periodic = [](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += "baaaaaaaaa";
        return s;
    };
    std::string stars, anyRun, classRun, ab;
    for (int i = 0; i < 20000; ++i)
        stars += "*a";
    for (int i = 0; i < 100000; ++i)
        anyRun += "a?";
    for (int i = 0; i < 50000; ++i)
        classRun += "[ab]";
    for (int i = 0; i < 100000; ++i)
        ab += "ab";
    const std::vector<std::string> large = {
        stars + "*b" + '\0' + std::string(200000, 'a'),
        "*" + std::string(20000, 'a') + "b*" + '\0' + std::string(200000, 'a'),
        "*" + std::string(200000, 'a') + "b*" + '\0' + std::string(200000, 'a'),
        "*" + anyRun + "b*" + '\0' + std::string(200000, 'a'),
        "*" + classRun + "c*" + '\0' + ab,
        // a run of the text's piece around one "?", broken off after its shorter side
        "*" + periodic(5000) + "?aaaaaaaaa" + periodic(4998) + "aaaaab*" + '\0' + periodic(20000),
    };
    PYX_REPLAY_FUZZ_TARGET("fuzz_glob", large, 4);
}

TEST(FuzzSeeds, CheckpointStreams)
{
    std::vector<std::string> seeds;
    for (const auto& regs : {std::vector<uint32_t>{}, std::vector<uint32_t>{1, 2, 3}, std::vector<uint32_t>(70, 7)}) {
        MemoryStreams streams;
        RootState state(0x8000, regs);
        ASSERT_TRUE(state.save(&streams));
        ASSERT_EQ(streams.files.count("root"), 1u);
        seeds.push_back(streams.files["root"]);
    }
    PYX_REPLAY_FUZZ_TARGET("fuzz_checkpoint_restore", seeds, 400);
}

TEST(FuzzSeeds, PluginMessagesRouted)
{
    // The target's world built the same way gives the same channel id.
    uint64_t channel = 0;
    {
        TarvoGlobalInstance gi;
        TarvoInstance client(&gi, "client.fuzz", TarvoInstance::UNIQUIFY);
        TarvoPluginRecord* context = gi.createPluginContext("fuzz");
        TarvoCChannelRecord record{nullptr, [](void*, const uint64_t*) -> int32_t { return 0; }, nullptr};
        ASSERT_EQ(tarvo_c_registerChannel(context, &record, &channel), 0);
    }
    using W = TarvoU64JsonWriter::ObjectWriter;
    const auto registration = [channel](W& p) {
        p.member(U64JsonMemberName::make("instName"), std::string("fuzz.peer"));
        p.member(U64JsonMemberName::make("channelId"), channel);
    };
    const std::vector<std::string> seeds = {
        request("instanceRegistry_registerInstance", 0, 1, registration),
        request("instanceRegistry_registerInstance", 0, 0, registration),
        request("instance_ping", 0, 0x0000000200000001ull, nullptr),
        request("instanceRegistry_getList", 0, 0x0000000200000002ull,
                [](W& p) { p.member(U64JsonMemberName::make("getProperties"), true); }),
        request("instanceRegistry_unregisterInstance", 0, 0x0000000200000003ull,
                [](W& p) { p.member(U64JsonMemberName::make("aInstId"), uint64_t{2}); }),
        request("plugin_load", 0, 0x0000000200000004ull,
                [](W& p) { p.member(U64JsonMemberName::make("path"), std::string("none.so")); }),
    };
    PYX_REPLAY_FUZZ_TARGET("fuzz_tarvo_route", seeds, 400);
}

TEST(FuzzSeeds, PluginLists)
{
    const std::vector<std::string> seeds = {
        "a.so",
        "a.so;b.so:c.so",
        "/opt/x/trace.x64.so",
        "\\p\\t.dll",
        "inst=/opt/x/t.so",
        "XOBAServer=<<internal><XOBAIPCRemoteConnection>>",
        "<<quiet>>/p/t.so",
        "|a=1||b||c=x=y|t.so",
        "|a=1t.so",
        "|a=x;y|t.so",
        "a.so;;b.so",
    };
    PYX_REPLAY_FUZZ_TARGET("fuzz_plugin_list", seeds, 400);
    // one item of many groups, many items of one group
    std::string groups, items;
    for (int i = 0; i < 200000; ++i)
        groups += "|a|";
    for (int i = 0; i < 100000; ++i)
        items += "|p|x;";
    PYX_REPLAY_FUZZ_TARGET("fuzz_plugin_list", (std::vector<std::string>{groups + "t.so", items + "t.so"}), 4);
}

TEST(FuzzSeeds, MessageTemplateDescriptions)
{
    // The description, a NUL, then the record's bytes.
    const std::string record("\x01\x02\x00\x03\x00\x00\x00\x10\x00\x00\x00\x00\x00\x00\x00", 15);
    std::vector<std::string> seeds;
    for (const char* text : {
             "Illegal access\nTAGS UNPREDICTABLE\nDISPLAY Address %{ADDR}\n  detail line\n\nmore text",
             "DISPLAY %{KEY:d} %{A:d} %{B:x} %{S} %{E} %{Y} %{F} %{T} %{V} %{O}",
             "DISPLAY one\nDISPLAY two\nPRIMARY KEY A\nTAGS X Y lower",
             "PRIMARY KEY B\nDISPLAY at %{ADDR:x} %{UNKNOWN}",
             "DISPLAY %{",
             "text line\n",
         })
        seeds.push_back(std::string(text) + '\0' + record);
    PYX_REPLAY_FUZZ_TARGET("fuzz_archmsg_template", seeds, 400);
}

TEST(FuzzSeeds, DebuggerBypassCommands)
{
    // The response size, then the command.
    std::vector<std::string> seeds;
    for (const char* command : {"GetProperty:ten", "getSystemProperty:version", "GetProfiledRegs",
                                "GetDWARFIndexForRegNumber:0x66", "GetDWARFIndexForRegNumber:7", "Reset"})
        for (const char size : {'\x04', '\x40'})
            seeds.push_back(std::string(1, size) + command + '\0');
    PYX_REPLAY_FUZZ_TARGET("fuzz_xoba_bypass", seeds, 400);
}
