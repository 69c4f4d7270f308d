// Seeds, from the inputs of the readers' own tests, for the fuzz targets
// that no suite replays: tarvo records and instance filters, the XOBA frame
// classification, MessageBuffer and port-map readers, and the generic JSON
// reader path.
#include "tarvo/core/TarvoU64JsonWriter.h"
#include "tarvo/records/TarvoEventRecords.h"
#include "tarvo/records/TarvoMemoryTableRecords.h"
#include "tarvo/records/TarvoResourceRecords.h"

#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tarvo::r0main;

namespace {

// The decoder's selector byte, then the words.
std::string record(uint8_t decoder, const TarvoU64JsonWriter& w)
{
    std::string out(1, static_cast<char>(decoder));
    out.append(reinterpret_cast<const char*>(w.begin), w.size() * 8);
    return out;
}

std::string le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string be32(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

} // namespace

TEST(FuzzSeeds, TarvoRecordDecoders)
{
    std::vector<std::string> seeds;
    {
        EventSourceInfo info;
        info.name = "SRC";
        info.fields.resize(1);
        info.fields[0].name = "VALUE";
        info.fields[0].type = "uint";
        info.fields[0].size = 8;
        TarvoU64JsonWriter w;
        writeEventSourceInfo(w, info);
        seeds.push_back(record(7, w));
    }
    {
        EventStreamInfo info;
        TarvoU64JsonWriter w;
        writeEventStreamInfo(w, info);
        seeds.push_back(record(9, w));
    }
    {
        EventBufferInfo info;
        TarvoU64JsonWriter w;
        writeEventBufferInfo(w, info);
        seeds.push_back(record(10, w));
    }
    {
        ResourceReadResult result;
        result.data = {1, 2};
        TarvoU64JsonWriter w;
        writeResourceReadResult(w, result);
        seeds.push_back(record(15, w));
    }
    PYX_REPLAY_FUZZ_TARGET("fuzz_tarvo_records", seeds, 600);
}

TEST(FuzzSeeds, TarvoInstanceFilterTexts)
{
    // Type index in the low three bits of the first byte, bit width above.
    auto in = [](uint8_t type, uint8_t width, const std::string& text) {
        return std::string(1, static_cast<char>(type | (width << 3))) + text;
    };
    const std::vector<std::string> seeds = {
        in(0, 8, "42"),     in(0, 16, "0x1f"),  in(1, 8, "-3"),    in(2, 16, "1.5"),           in(3, 0, "true"),
        in(4, 0, "\"ab\""), in(5, 8, "ZERO"),   in(0, 2, "[1,2]"), in(6, 0, "all,components"), in(7, 0, "top.*,1"),
        in(0, 0, "cores"),  in(0, 0, "core,2"),
    };
    PYX_REPLAY_FUZZ_TARGET("fuzz_tarvo_instance_filters", seeds, 400);
}

TEST(FuzzSeeds, XobaFrameClassification)
{
    // Flags byte (bit 0: sequencing peer, bit 1: server side, bit 2: no
    // channel), then a frame: its kind word first (big-endian), then the
    // sequence prefix or the payload.
    std::vector<std::string> seeds;
    for (uint8_t flags : {0, 1, 2, 3, 4})
        for (uint32_t kind : {0u, 1u, 2u, 3u, 9u}) {
            std::string frame = be32(kind);
            if (kind == 3)
                frame += be32(7) + be32(2);
            frame += be32(0x11) + "payload";
            seeds.push_back(std::string(1, static_cast<char>(flags)) + frame);
        }
    PYX_REPLAY_FUZZ_TARGET("fuzz_xoba_call_transport", seeds, 400);
}

TEST(FuzzSeeds, XobaMessageBuffer)
{
    const std::vector<std::string> seeds = {
        std::string(1, '\0') + le32(7) + "name" + std::string(1, '\0') + le32(0) + le32(1),
        std::string(1, '\2') + "text without end",
        std::string(1, '\1') + std::string(16, '\xff'),
    };
    PYX_REPLAY_FUZZ_TARGET("fuzz_xoba_message_buffer", seeds, 300);
}

TEST(FuzzSeeds, XobaPortmapFiles)
{
    // The files of the port-map tests.
    const std::vector<std::string> seeds = {
        "<portmap-db>\n<pid> 42 </pid>\n<hostname>  box  </hostname>\n<starttime>  Mon  </starttime>\n"
        "<user> me </user> <workingdirectory> /w d </workingdirectory>\n<simulatortype> tlvx </simulatortype>\n"
        "<unknown> skipped words </unknown>\n"
        "<instance> <id> 1 </id> <type> a </type> <port> 7000 </port> </instance>\n"
        "<instance> <id> 2 </id> <type> b </type> <port> 7001 </port> </instance>\n"
        "</portmap-db>",
        "<portmap-db>\n</portmap-db>",
        "<portmap-db> <pid> 42 </pid>",
        "<portmap-db> <pid> 42 </pidx> </portmap-db>",
        "<portmap-db> <instance> <id> 1 </id>",
    };
    PYX_REPLAY_FUZZ_TARGET("fuzz_xoba_portmap", seeds, 300);
    // Many instances, each with an id of its own.
    std::string many = "<portmap-db>\n";
    for (int i = 0; i < 80000; ++i)
        many += "<instance> <id> " + std::to_string(i) + " </id> <type> t </type> <port> 7000 </port> </instance>\n";
    many += "</portmap-db>";
    PYX_REPLAY_FUZZ_TARGET("fuzz_xoba_portmap", std::vector<std::string>{many}, 4);
}

TEST(FuzzSeeds, GenericJsonReader)
{
    // The first byte's low bit allows trailing text.
    const std::vector<std::string> seeds = {
        std::string(1, '\0') + "{\"a\": [1, -2.5e3, true, null, \"\\u00e9\\n\"], \"b\": {}}",
        std::string(1, '\1') + "[1] trailing",
        std::string(1, '\0') + "{\"a\" 1}",
        std::string(1, '\0') + std::string(600, '[') + std::string(600, ']'),
        std::string(1, '\0') + "\"\\ud800\"",
    };
    PYX_REPLAY_FUZZ_TARGET("fuzz_json_reader_generic", seeds, 400);
}
