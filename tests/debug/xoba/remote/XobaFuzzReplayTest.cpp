// Runs the frame and wire fuzz targets of this tree over generated and
// mutated inputs, so they run under the build's sanitizers on every test run.
#include "RemoteTestSupport.h"

#include "debug/xoba/remote/XOBARecordCodec.h"

#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <sys/wait.h>

namespace {

// Draws 800 inputs from make, damages them and hands them to the named target in one batch; status
// 0 is a pass, otherwise the log is printed. The fixed seed repeats the same inputs on each run,
// as long as make takes its randomness from the passed generator alone.
void runTarget(const char* name, const std::function<std::vector<uint8_t>(std::mt19937&)>& make)
{
    std::mt19937 rng(11);
    std::vector<std::string> inputs;
    for (int i = 0; i < 800; ++i) {
        std::vector<uint8_t> bytes = make(rng);
        // Flip and cut a few bytes.
        for (int f = static_cast<int>(rng() % 4); f > 0 && !bytes.empty(); --f)
            bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
        // Cuts zero to two bytes off the end. The min keeps the unsigned subtraction from
        // wrapping: one byte with a cut of 2 leaves size 0.
        bytes.resize(bytes.size() - std::min<size_t>(bytes.size(), rng() % 3));
        // The strings serve as byte containers; building them from iterators keeps embedded zeros.
        inputs.emplace_back(bytes.begin(), bytes.end());
    }
    const pyxtest::ReplayResult r = pyxtest::runFuzzTarget(name, inputs);
    // FAIL returns from this function, so the status of a target that did not run is not looked
    // at.
    if (!r.ran)
        FAIL() << "fuzz target " << name << " is not built (ninja fuzz_targets)";
    EXPECT_EQ(0, r.status) << r.log;
}

} // namespace

TEST(XobaFuzz, FrameTargetRunsCleanOnMutatedStreams)
{
    runTarget("fuzz_xoba_frame", [](std::mt19937& rng) {
        std::vector<uint8_t> out = {static_cast<uint8_t>(rng())};
        for (int f = 0; f < 4; ++f) {
            std::vector<uint32_t> words(rng() % 6);
            for (auto& w : words)
                w = rng() % 3;
            // The length counts payload bytes without itself: 3 words give 12. It is correct here
            // until runTarget damages the input.
            std::vector<uint8_t> fr = remotetest::wordsToBytes({static_cast<uint32_t>(words.size() * 4)});
            const auto payload = remotetest::wordsToBytes(words);
            fr.insert(fr.end(), payload.begin(), payload.end());
            out.insert(out.end(), fr.begin(), fr.end());
        }
        return out;
    });
}

TEST(XobaFuzz, WireTargetRunsCleanOnMutatedItems)
{
    runTarget("fuzz_xoba_wire", [](std::mt19937& rng) {
        std::vector<uint8_t> out = {static_cast<uint8_t>(rng())};
        for (int i = 0; i < 12; ++i) {
            // Kinds 3 to 8 get a payload of their own; 0 to 2 and 9 fall to the default and get
            // eight random bytes.
            const uint8_t kind = static_cast<uint8_t>(rng() % 10);
            out.push_back(kind);
            switch (kind) {
            case 3:
                out.insert(out.end(), {static_cast<uint8_t>(rng() % 8), 0, 'a', 'b', 'c', 0});
                break;
            case 4:
                out.insert(out.end(), {'x', 'y', 0});
                break;
            case 5:
                out.insert(out.end(), {3, 0, 0, 0, 'h', 'i', 0});
                break;
            case 6:
                out.insert(out.end(), {2, 0, 0, 0, 'a', 0, 'b', 0});
                break;
            case 7:
                out.insert(out.end(), {2, 9, 9});
                break;
            case 8:
                out.insert(out.end(), {'h', 0});
                break;
            default:
                for (int b = 0; b < 8; ++b)
                    out.push_back(static_cast<uint8_t>(rng()));
            }
        }
        return out;
    });
}

TEST(XobaFuzz, RecordTargetRunsCleanOnMutatedRecords)
{
    runTarget("fuzz_xoba_wire_records", [](std::mt19937& rng) {
        static const uint32_t kVersions[] = {0x20000, 0x30000, 0x40000, 0x60000, 0x6ffff, 0x70000, 0x70001};
        // The same index sets the encoding version and goes out as the first byte, so an input
        // names the version its records were written for. The two uses must stay tied, since item
        // layouts depend on the version.
        const uint8_t pick = static_cast<uint8_t>(rng() % 7);
        mdlapi::MarshallingContext ctx;
        ctx.setPeerVersion(kVersions[pick]);
        std::vector<uint8_t> buf(20000);
        mdlapi::WireWriter w(ctx, buf.data(), buf.data() + buf.size());
        w.u8(pick);
        for (int i = 0; i < 3; ++i) {
            // The modulus covers cases 0 to 11 plus the default for 12, so a further record type
            // needs a new case and a larger modulus.
            const uint8_t kind = static_cast<uint8_t>(rng() % 13);
            w.u8(kind);
            switch (kind) {
            case 0:
                writeRecord(w, mdlapi::XOBATargetFeatures_t{});
                break;
            case 1:
                writeRecord(w, mdlapi::XOBATargetInfo_t{});
                break;
            case 2:
                writeRecord(w, mdlapi::XOBABptDescription_t{});
                break;
            case 3: {
                // The other records go out value-initialized; this one is filled so that its
                // symbol list has content. syms shares the block with reg and so lives until the
                // write is done.
                mdlapi::XOBARegInfo_t reg{};
                const char* syms[] = {"a", "b"};
                reg.display = mdlapi::XOBA_REGTYPE_SYMBOL;
                reg.symbols = {2, syms};
                writeRecord(w, reg);
                break;
            }
            case 4:
                writeRecord(w, mdlapi::XOBARegGroup_t{});
                break;
            case 5:
                writeRecord(w, mdlapi::XOBAMemSpaceInfo_t{});
                break;
            case 6:
                writeRecord(w, mdlapi::XOBAMemBlockInfo_t{});
                break;
            case 7:
                writeRecord(w, mdlapi::XOBAParameterInfo_t{});
                break;
            case 8:
                writeRecord(w, mdlapi::XOBAFactoryErrorMessage_t{});
                break;
            case 9:
                writeRecord(w, mdlapi::XOBAException_t{});
                break;
            case 10:
                writeRecord(w, mdlapi::XOBAPipeStage_t{});
                break;
            case 11:
                writeRecord(w, mdlapi::XOBAReg_t{});
                break;
            default:
                writeRecord(w, mdlapi::XOBACacheInfo_t{});
                break;
            }
        }
        return std::vector<uint8_t>(buf.data(), w.cursor());
    });
}

TEST(XobaFuzz, ServerRequestTargetRunsCleanOnMutatedCalls)
{
    // Calls 0 to 175 with a few argument words, at every version and both
    // request kinds (bit 7 of the first byte).
    runTarget("fuzz_xoba_server_requests", [](std::mt19937& rng) {
        std::vector<uint8_t> b;
        b.push_back(static_cast<uint8_t>(rng()));
        // Appends the low byte first, so 0x1234 adds 34 12 00 00.
        auto word = [&b](uint32_t w) {
            for (int i = 0; i < 4; ++i)
                b.push_back(static_cast<uint8_t>(w >> (8 * i)));
        };
        // About one input in four starts with the word 3 and a number below 16, the same kind of
        // pair that precedes the call in the name lookup test.
        if (rng() % 4 == 0) {
            word(3);
            word(rng() % 16);
        }
        // Type 0 comes first, then the call number. Some numbers in this range, such as 38, have
        // no name in the lookup table.
        word(0);
        word(rng() % 176);
        // Zero to eleven arguments, with the count drawn once. About two in three stay below 40;
        // the others take any 32-bit value.
        for (int n = static_cast<int>(rng() % 12); n > 0; --n)
            word(rng() % 3 == 0 ? static_cast<uint32_t>(rng()) : rng() % 40);
        return b;
    });
}
