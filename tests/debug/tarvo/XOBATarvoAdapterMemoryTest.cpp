// The component adapter's memory spaces and checkpoint hooks: what a space
// announces, reads and writes through XOBA with their per-unit errors, the
// sideband probe, size refusals, and checkpoints named after the instance.
#include "debug/tarvo/XOBATarvoAdapter.h"
#include "interfaces/xoba/XOBAAllUnsupported.h"
#include "tarvo/services/ServicesModel.h"
#include "tarvo/services/TarvoInstanceAddons.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using namespace servicetest;
using vq::XOBATarvoAdapter;

namespace {

// The parameter is a reference to an array of exactly 1024 characters, so sizeof gives the whole
// field. Clearing it first and copying at most 1023 bytes leaves a terminating zero even when the
// name is too long.
void setName(char (&field)[1024], const std::string& s)
{
    std::memset(field, 0, sizeof field);
    std::memcpy(field, s.data(), std::min<size_t>(s.size(), 1023));
}

// Memory spaces with blocks over a byte map; a read or write does at most
// `limit` units and then answers `status`. Offers a checkpoint interface that
// saves and restores the bytes when `withCheckpoint` is set.
class MemoryTarget : public XOBAAllUnsupported, public cp::CheckpointInterface {
public:
    struct Space {
        mdlapi::XOBAMemSpaceInfo_t info{};
        std::vector<std::vector<uint32_t>> blocks; // multiples of each block
    };

    // The reference returned points into spaces and may dangle after the next addSpace, so it is
    // for immediate use, such as changing maxAddress in the same statement.
    Space& addSpace(uint32_t id, const std::string& name, uint8_t endianness, std::vector<std::vector<uint32_t>> blocks,
                    uint32_t bitsPerMau = 8)
    {
        Space s;
        setName(s.info.name, name);
        setName(s.info.description, name + " memory");
        s.info.memSpaceId = id;
        s.info.bitsPerMau = bitsPerMau;
        s.info.minAddress = 0x100;
        s.info.maxAddress = 0xFFFF;
        s.info.endianness = endianness;
        // Counted before the list is moved into the space on the next line; afterwards blocks
        // could no longer be relied on for its size.
        s.info.nrMemBlocks = static_cast<uint32_t>(blocks.size());
        s.blocks = std::move(blocks);
        spaces.push_back(std::move(s));
        return spaces.back();
    }

    // The class has more than one interface base. Casting to mdlapi::XOBA first settles which of
    // them the returned pointer leads to.
    mdlapi::CAInterface* component() { return static_cast<mdlapi::XOBA*>(this); }

    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        // Written before the name is looked at, so the caller finds a defined revision even when
        // the answer is null.
        if (actualRev)
            *actualRev = 0;
        if (ifName && std::strcmp(ifName, mdlapi::XOBA::IFNAME()) == 0 && minRev == 0)
            return static_cast<mdlapi::XOBA*>(this);
        // With the flag off, the target looks like a component without checkpoint support. The
        // tests set the flag before they build the adapter.
        if (withCheckpoint && ifName && std::strcmp(ifName, "CheckpointInterface0") == 0 && minRev == 0)
            return static_cast<cp::CheckpointInterface*>(this);
        return nullptr;
    }

    XOBAReturn_t XOBAMemGetSpaces(uint32_t start, uint32_t want, uint32_t* got,
                                  mdlapi::XOBAMemSpaceInfo_t* out) override
    {
        // A page ends at the requested number or at the end of the list. A start beyond the end
        // gives zero entries and OK, so a caller that reads page by page gets a clean end.
        uint32_t n = 0;
        for (uint32_t i = start; i < spaces.size() && n < want; ++i)
            out[n++] = spaces[i].info;
        *got = n;
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAMemGetBlocks(uint32_t space, uint32_t start, uint32_t want, uint32_t* got,
                                  mdlapi::XOBAMemBlockInfo_t* out) override
    {
        *got = 0;
        for (const Space& s : spaces) {
            if (s.info.memSpaceId != space)
                continue;
            for (uint32_t i = start; i < s.blocks.size() && *got < want; ++i) {
                // Zeroed first, so the slots after the given multiples stay 0. The field takes at
                // most 32 of them, and further ones are dropped.
                mdlapi::XOBAMemBlockInfo_t b{};
                for (size_t k = 0; k < s.blocks[i].size() && k < 32; ++k)
                    b.supportedMultiplesOfMAU[k] = s.blocks[i][k];
                out[(*got)++] = b;
            }
            // A known space without blocks answers OK with a count of zero; only an id that
            // matches no space reaches the error below.
            return mdlapi::XOBA_STATUS_OK;
        }
        return mdlapi::XOBA_STATUS_IllegalArgument;
    }
    XOBAReturn_t XOBAMemRead(mdlapi::XOBAAddrComplete_t at, uint32_t units, uint32_t size, uint8_t* data,
                             uint32_t* done, uint8_t sideEffects) override
    {
        // The space and the side-effect flag are kept as they arrived, so a test can check what
        // the adapter passed on. calls counts reads and writes together.
        lastSpace = at.location.space;
        lastSideEffects = sideEffects;
        ++calls;
        *done = std::min(units, limit);
        // Runs over bytes, not units: three units of 2 bytes copy six. The product is formed in 64
        // bits, so it cannot wrap at 32. Reading through the map's index operator also creates
        // missing bytes, as zero.
        for (uint64_t i = 0; i < uint64_t{*done} * size; ++i)
            data[i] = bytes[at.location.address + i];
        // status is given only when fewer units than asked were done. If it is left at OK, the
        // target reports a short transfer as a success, which one of the cases below needs.
        return *done < units ? status : mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAMemWrite(mdlapi::XOBAAddrComplete_t at, uint32_t units, uint32_t size, const uint8_t* data,
                              uint32_t* done, uint8_t) override
    {
        lastSpace = at.location.space;
        ++calls;
        *done = std::min(units, limit);
        // Just the bytes of finished units get an entry, so counting an address in the map tells
        // whether it was written.
        for (uint64_t i = 0; i < uint64_t{*done} * size; ++i)
            bytes[at.location.address + i] = data[i];
        return *done < units ? status : mdlapi::XOBA_STATUS_OK;
    }

    bool save(cp::StreamInterface* streams) override
    {
        const uint32_t id = streams->open("bytes", cp::STREAM_WRITE);
        if (id == cp::STREAM_ERROR)
            return false;
        // One line of text for each byte, address and value in decimal: address 0x100 holding 1
        // becomes "256 1".
        std::string flat;
        for (const auto& [a, b] : bytes)
            flat += std::to_string(a) + " " + std::to_string(b) + "\n";
        // A short write counts as a failure, but the stream is closed in either case.
        const bool ok = streams->write(id, flat.data(), static_cast<uint32_t>(flat.size())) == flat.size();
        streams->close(id);
        return ok;
    }
    bool restore(cp::StreamInterface* streams) override
    {
        const uint32_t id = streams->open("bytes", cp::STREAM_READ);
        if (id == cp::STREAM_ERROR)
            return false;
        std::string flat;
        char buffer[256];
        // A count of 0 ends the loop. The error value is not 0, so it needs its own check inside,
        // or it would be used as a length.
        for (uint32_t n; (n = streams->read(id, buffer, sizeof buffer)) != 0;) {
            if (n == cp::STREAM_ERROR) {
                streams->close(id);
                return false;
            }
            flat.append(buffer, n);
        }
        streams->close(id);
        // The old bytes are dropped only once the whole stream has been read, so a failed read
        // leaves the state as it was.
        bytes.clear();
        size_t pos = 0;
        while (pos < flat.size()) {
            size_t used = 0;
            const uint64_t a = std::stoull(flat.substr(pos), &used);
            pos += used;
            const uint64_t b = std::stoull(flat.substr(pos), &used);
            // The second number's length includes the blank before it, and the 1 skips the line
            // end. For "256 1" the first number takes 3 characters and the second 2, so the next
            // line starts at position 6.
            pos += used + 1;
            bytes[a] = static_cast<uint8_t>(b);
        }
        return true;
    }

    std::vector<Space> spaces;
    std::map<uint64_t, uint8_t> bytes;
    // All ones means no limit in practice, since no 32-bit unit count is larger.
    uint32_t limit = ~0u;
    XOBAReturn_t status = mdlapi::XOBA_STATUS_OK;
    uint32_t lastSpace = 0;
    // Starts at a value other than 0, so that finding 0 later proves that a read passed it.
    uint8_t lastSideEffects = 0xFF;
    int calls = 0;
    bool withCheckpoint = false;
};

struct MemoryFixture : ::testing::Test {
    // The adapter announces the spaces the target has at this moment, so a test adds them before
    // it attaches.
    void attach()
    {
        adapter = std::make_unique<XOBATarvoAdapter>(h.server.get(), target.component(), nullptr, nullptr);
    }
    tarvo::r0main::TarvoInstanceMemory& memory() { return getMemoryService(h.server->getBuilder()); }
    // The index is the position in the service's list, not the id the target gave the space. at()
    // throws if the adapter announced fewer.
    const tarvo::r0main::MemorySpaceEntry& space(size_t i) { return memory().spaces.at(i); }

    // The adapter is declared last and so destroyed first, while the instance and the target it
    // points to still exist.
    Harness h;
    MemoryTarget target;
    std::unique_ptr<XOBATarvoAdapter> adapter;
};

// The list alternates address and error code. A failed unit at 518 prints as
// "(518,E_error_memory_abort)", and an unpaired value at the end is ignored.
std::string pairs(const std::vector<uint64_t>& e)
{
    std::string s;
    for (size_t i = 0; i + 1 < e.size(); i += 2)
        s += "(" + std::to_string(e[i]) + "," + errorCodeName(static_cast<tarvo::r0main::TarvoErrorCode>(e[i + 1])) +
            ")";
    return s;
}

} // namespace

TEST_F(MemoryFixture, SpacesAnnounceEndiannessAndWidths)
{
    struct Case {
        const char* name;
        uint8_t endianness;
        std::vector<std::vector<uint32_t>> blocks;
        uint32_t bitsPerMau;
        const char* endiannessText;
        // Each supported width in bytes sets the bit of its own value. Multiples 1 and 4 of an
        // 8-bit unit give 1 + 4 = 0x5; multiples 1 and 2 of a 16-bit unit are 2 and 4 bytes, hence
        // 0x6. A 0 ends the list, so {2, 0, 4} yields 0x2, and a space without blocks has all bits
        // set.
        uint64_t widths;
    };
    const std::vector<Case> cases = {
        {"words", 1, {{1, 2, 4, 8}}, 8, "little", 0xF},
        {"pairs", 2, {{1, 4}}, 8, "big", 0x5}, // by value: widths 1 and 4, not 1 and 2
        {"wide", 0, {{1, 2}}, 16, "variable", 0x6},
        {"odd", 3, {{3, 1}, {8}}, 8, "none", 0x1}, // 3 bytes is no width; only the first block counts
        {"bare", 1, {}, 8, "little", ~uint64_t{0}},
        {"stop", 1, {{2, 0, 4}}, 8, "little", 0x2},
    };
    // The ids start at 40, so they differ from the positions in the list and a mix-up of the two
    // would show.
    uint32_t id = 40;
    for (const Case& c : cases)
        target.addSpace(id++, c.name, c.endianness, c.blocks, c.bitsPerMau);
    attach();
    ASSERT_EQ(memory().spaces.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(space(i).name, cases[i].name);
        EXPECT_EQ(space(i).description, std::string(cases[i].name) + " memory");
        EXPECT_EQ(space(i).minAddr, 0x100u);
        EXPECT_EQ(space(i).maxAddr, 0xFFFFu);
        EXPECT_EQ(space(i).endianness, cases[i].endiannessText);
        EXPECT_EQ(space(i).supportedByteWidths, cases[i].widths);
    }
    EXPECT_EQ(h("memory_getMemorySpaces").code, tarvo::r0main::E_ok);
}

TEST_F(MemoryFixture, ManySpacesAreReadInPages)
{
    // The target hands out no more than it is asked for, so the last space arrives only if the
    // adapter goes on asking after a full page.
    for (uint32_t i = 0; i < 230; ++i)
        target.addSpace(i, "s" + std::to_string(i), 1, {{1}});
    attach();
    ASSERT_EQ(memory().spaces.size(), 230u);
    EXPECT_EQ(space(229).name, "s229");
}

TEST_F(MemoryFixture, ComponentWithoutSpacesLeavesTheMemoryServiceAlone)
{
    // No space has been added, so the adapter has nothing to announce and the service goes on
    // refusing the call.
    attach();
    EXPECT_NE(h("memory_getMemorySpaces").code, tarvo::r0main::E_ok);
}

TEST_F(MemoryFixture, ReadsAndWritesReportUnitsNotDone)
{
    target.addSpace(7, "ram", 1, {{1, 2, 4, 8}});
    attach();
    // Each byte holds its own offset plus 0x10, so a wrong address or byte order shows in the
    // value. Sixteen bytes cover the longest read below, two units of 8.
    for (uint64_t a = 0; a < 16; ++a)
        target.bytes[0x200 + a] = static_cast<uint8_t>(0x10 + a);

    struct Case {
        const char* what;
        uint64_t width, count;
        uint32_t limit;
        mdlapi::XOBAReturn_t status;
        std::vector<uint64_t> data;
        const char* errors;
    };
    // Units are packed into 64-bit words from the lowest byte up, and units not done stay zero. In
    // "three of four", three 2-byte units are read, so the failed one is at 0x200 + 3 * 2 = 518. A
    // busy target gives the internal error, other failures a memory abort. A short count is an
    // error even when the status is OK: 512 + 8 = 520.
    const std::vector<Case> cases = {
        {"all", 2, 4, ~0u, mdlapi::XOBA_STATUS_OK, {0x1716151413121110}, ""},
        {"three of four",
         2,
         4,
         3,
         mdlapi::XOBA_STATUS_GeneralError,
         {0x0000151413121110},
         "(518,E_error_memory_abort)"},
        {"refused",
         4,
         2,
         0,
         mdlapi::XOBA_STATUS_PermissionDenied,
         {0},
         "(512,E_error_memory_abort)(516,E_error_memory_abort)"},
        {"busy", 1, 3, 1, mdlapi::XOBA_STATUS_TargetBusy, {0x10}, "(513,E_internal_error)(514,E_internal_error)"},
        {"short but ok", 8, 2, 1, mdlapi::XOBA_STATUS_OK, {0x1716151413121110, 0}, "(520,E_error_memory_abort)"},
        {"odd tail", 1, 3, ~0u, mdlapi::XOBA_STATUS_OK, {0x121110}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        target.limit = c.limit;
        target.status = c.status;
        tarvo::r0main::MemoryReadResult r;
        // The call answers E_ok even when units failed; which ones did is told by the error list
        // alone.
        EXPECT_EQ(adapter->readMemory(space(0), 0x200, c.width, c.count, {}, r), tarvo::r0main::E_ok);
        EXPECT_EQ(r.data, c.data);
        EXPECT_EQ(pairs(r.error), c.errors);
        // The service knows this space by position 0, while the target has to be given its own id,
        // 7.
        EXPECT_EQ(target.lastSpace, 7u);
        // A debugger's read must not disturb the component, so the adapter asks for no side
        // effects.
        EXPECT_EQ(target.lastSideEffects, 0);
    }

    target.limit = 1;
    target.status = mdlapi::XOBA_STATUS_ArgNotSupported;
    // Two 4-byte units share this word, and the low half goes first: 0xB1B2B3B4 lands at 0x300
    // with 0xB4 as its lowest byte. The limit of 1 stops the second unit, at 0x304, which is 772.
    const uint64_t data[] = {0xA1A2A3A4B1B2B3B4};
    tarvo::r0main::MemoryWriteResult w;
    EXPECT_EQ(adapter->writeMemory(space(0), 0x300, 4, 2, {}, data, w), tarvo::r0main::E_ok);
    EXPECT_EQ(pairs(w.error), "(772,E_error_memory_abort)");
    EXPECT_EQ(target.bytes[0x300], 0xB4);
    EXPECT_EQ(target.bytes[0x303], 0xB1);
    EXPECT_EQ(target.bytes.count(0x304), 0u);
}

// A write of which more units are not done than an answer lists, after the
// first ones were written: refused, with a text that says which were
// written (the target's bytes show it), through the adapter and through any
// delegate that lists the units itself. One whose first unit failed wrote
// nothing and says only that it failed.
TEST_F(MemoryFixture, AWriteRefusedAfterItsFirstUnitsSaysWhichWereWritten)
{
    using tarvo::r0main::TarvoInstanceMemory;
    // The range is opened up to the top, so the end of the long access cannot be what gets it
    // refused.
    target.addSpace(3, "ram", 1, {{1}}).info.maxAddress = ~uint64_t{0};
    attach();
    // One pair more than an answer lists, once the first 1000 are written.
    const uint64_t count = TarvoInstanceMemory::kMaxAccessBytes / 16 + 1001;
    // One byte for each unit, rounded up to whole 64-bit words: 9 units would need 2 words.
    const std::vector<uint64_t> data((count + 7) / 8, 0x5A5A5A5A5A5A5A5Aull);
    target.limit = 1000;
    target.status = mdlapi::XOBA_STATUS_GeneralError;
    tarvo::r0main::MemoryWriteResult w;
    // Stays empty if nothing is thrown, so the comparison after the catch fails in that case too.
    std::string text;
    try {
        (void)adapter->writeMemory(space(0), 0x100, 1, count, {}, data.data(), w);
    } catch (const tarvo::r0main::TarvoErrorException& e) {
        EXPECT_EQ(e.errorCode, tarvo::r0main::E_data_size_error);
        text = e.getMessage();
    }
    // The first unit not written is at 0x100 + 1000, which is 0x4e8.
    EXPECT_EQ(text, "Failed to write memory: the first 1000 units were written, the " + std::to_string(count - 1000) +
                        " from 0x4e8 on were not (more than an answer lists)");
    // The refusal comes without a partial list, so the text is the only place that says what was
    // written.
    EXPECT_TRUE(w.error.empty());
    EXPECT_EQ(target.bytes[0x100 + 999], 0x5A);
    EXPECT_EQ(target.bytes.count(0x100 + 1000), 0u);
    // With no unit written there is nothing to explain, so the same size error comes back as a
    // return value instead of an exception. The map is emptied first, so that finding it empty
    // proves that nothing was written.
    target.limit = 0;
    target.bytes.clear();
    EXPECT_EQ(adapter->writeMemory(space(0), 0x100, 1, count, {}, data.data(), w), tarvo::r0main::E_data_size_error);
    EXPECT_TRUE(target.bytes.empty());

    // A delegate that lists its units itself, over the wire.
    struct Lister {
        static tarvo::r0main::TarvoErrorCode write(void*, const tarvo::r0main::MemorySpaceInfo&, uint64_t address,
                                                   uint64_t, uint64_t n, const tarvo::r0main::TarvoValueMap&,
                                                   const uint64_t*, tarvo::r0main::MemoryWriteResult& result)
        {
            // Every unit but the first failed.
            for (uint64_t i = 1; i < n; ++i)
                result.error.insert(result.error.end(), {address + i, uint64_t{tarvo::r0main::E_error_memory_abort}});
            return tarvo::r0main::E_ok;
        }
    };
    // Added to the service directly, so the adapter has no part in this access and the service
    // itself has to check the length of the list.
    tarvo::r0main::MemorySpaceEntry& listing = memory().addMemorySpace("listing");
    listing.writeDelegate.set(nullptr, &Lister::write);
    // All units but the first fail, which makes one pair more than kMaxAccessBytes / 16, at 16
    // bytes for an address and its code.
    const uint64_t units = TarvoInstanceMemory::kMaxAccessBytes / 16 + 2;
    std::string words;
    // Builds the data list as text, with one zero word for each 8 units or part of them.
    for (uint64_t i = 0; i < (units + 7) / 8; ++i)
        words += i ? ",0" : "0";
    const std::string id = std::to_string(listing.spaceId);
    EXPECT_EQ(h("memory_write", R"({"spaceId":)" + id + R"(,"address":0,"byteWidth":1,"count":)" +
                                    std::to_string(units) + R"(,"data":[)" + words + "]}")
                  .str(),
              "E_data_size_error Failed to write memory: " + std::to_string(units - 1) + " of the " +
                  std::to_string(units) + " units were not written, more than an answer lists; the others were");
}

TEST_F(MemoryFixture, ReadAndWriteOverTheWire)
{
    target.addSpace(3, "ram", 2, {{1, 4}});
    attach();
    // 3735928559 is 0xDEADBEEF. Its lowest byte, 0xEF, goes to the lowest address although the
    // space is announced as big-endian: the adapter does not swap bytes.
    EXPECT_EQ(h("memory_write", R"({"spaceId":0,"address":256,"byteWidth":4,"count":1,"data":[3735928559]})").str(),
              "ok {}");
    EXPECT_EQ(target.bytes[256], 0xEF);
    EXPECT_EQ(h("memory_read", R"({"spaceId":0,"address":256,"byteWidth":4,"count":1})").str(),
              R"(ok {"data":[3735928559]})");
}

TEST_F(MemoryFixture, SizesAndForeignSpacesAreRefusedBeforeTheTarget)
{
    // Added before the adapter attaches, so it takes position 0 and the adapter's own space gets
    // 1.
    tarvo::r0main::MemorySpaceEntry& foreign = memory().addMemorySpace("foreign");
    foreign.maxAddr = 0xFFFF;
    target.addSpace(3, "ram", 1, {{1, 2, 4, 8}});
    attach();
    const tarvo::r0main::MemorySpaceEntry& own = space(1);
    const uint64_t limit = tarvo::r0main::TarvoInstanceMemory::kMaxAccessBytes;
    struct Case {
        const char* what;
        const tarvo::r0main::MemorySpaceInfo* space;
        uint64_t width, count;
        tarvo::r0main::TarvoErrorCode code;
    };
    // 2^32 units do not fit the target's 32-bit count. 2^40 times 2^30 is 2^70, which wraps to 0
    // in 64 bits, so a check of the bare product would let it through.
    const std::vector<Case> cases = {
        {"width 0", &own, 0, 1, tarvo::r0main::E_data_size_error},
        {"above the limit", &own, 1, limit + 1, tarvo::r0main::E_data_size_error},
        {"over 32 bits of units", &own, 1, uint64_t{1} << 32, tarvo::r0main::E_data_size_error},
        {"overflowing product", &own, uint64_t{1} << 40, uint64_t{1} << 30, tarvo::r0main::E_data_size_error},
        {"not this adapter's", &memory().spaces.at(0), 1, 1, tarvo::r0main::E_unknown_memory_space_id},
    };
    const uint64_t data[] = {0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tarvo::r0main::MemoryReadResult r;
        tarvo::r0main::MemoryWriteResult w;
        EXPECT_EQ(adapter->readMemory(*c.space, 0x100, c.width, c.count, {}, r), c.code);
        EXPECT_EQ(adapter->writeMemory(*c.space, 0x100, c.width, c.count, {}, data, w), c.code);
        tarvo::r0main::TarvoValueMap s;
        // This call takes no width or count, so the foreign space is the one case that applies to
        // it.
        if (c.space == &memory().spaces.at(0)) {
            EXPECT_EQ(adapter->getSidebandInfo(*c.space, 0x100, {}, {}, s), tarvo::r0main::E_unknown_memory_space_id);
        }
    }
    // The refusals have to come before the target is touched, and the counter covers both reads
    // and writes.
    EXPECT_EQ(target.calls, 0);
    // Over the wire, a count beyond the adapter's 32-bit unit limit answers
    // the size error with the access's failure text.
    for (const char* width : {"1", "8"}) {
        SCOPED_TRACE(width);
        // The closing brace is left out so that the write can add its data before it.
        const std::string args =
            std::string(R"({"spaceId":1,"address":256,"byteWidth":)") + width + R"(,"count":4294967296)";
        EXPECT_EQ(h("memory_read", args + "}").str(), "E_data_size_error Failed to read memory");
        EXPECT_EQ(h("memory_write", args + R"(,"data":[0]})").str(), "E_data_size_error Failed to write memory");
    }
    EXPECT_EQ(target.calls, 0);
    // The foreign space keeps the service's default delegates.
    EXPECT_EQ(h("memory_read", R"({"spaceId":0,"address":256,"byteWidth":1,"count":1})").code,
              tarvo::r0main::E_not_implemented);
}

TEST_F(MemoryFixture, SidebandProbesEachAnnouncedWidth)
{
    target.addSpace(1, "ram", 1, {{1, 2, 4, 8}});
    target.addSpace(2, "bare", 1, {});
    attach();
    tarvo::r0main::TarvoValueMap r;
    // An empty list of names asks for everything. All four widths work at this address, so the
    // answer is 1 + 2 + 4 + 8 = 15.
    EXPECT_EQ(adapter->getSidebandInfo(space(0), 0x100, {}, {}, r), tarvo::r0main::E_ok);
    EXPECT_EQ(r.at("supportedByteWidths").toU64(), 15u);
    r.clear();
    // Only the requested names are answered, and one the adapter does not know is left out without
    // an error.
    EXPECT_EQ(adapter->getSidebandInfo(space(0), 0x100, {}, {"region"}, r), tarvo::r0main::E_ok);
    EXPECT_TRUE(r.empty());
    r.clear();
    // With no unit going through, each probe fails. The result is then a width mask of 0, not an
    // error of the call.
    target.limit = 0;
    target.status = mdlapi::XOBA_STATUS_GeneralError;
    EXPECT_EQ(adapter->getSidebandInfo(space(0), 0x100, {}, {"supportedByteWidths"}, r), tarvo::r0main::E_ok);
    EXPECT_EQ(r.at("supportedByteWidths").toU64(), 0u);
    r.clear();
    // This space lists no blocks. Its announced mask has all bits set, yet the answer here is 0.
    EXPECT_EQ(adapter->getSidebandInfo(space(1), 0x100, {}, {}, r), tarvo::r0main::E_ok);
    EXPECT_EQ(r.at("supportedByteWidths").toU64(), 0u);
}

TEST_F(MemoryFixture, RevokedMemoryDelegatesAnswerInternalError)
{
    target.addSpace(1, "ram", 1, {{1}});
    attach();
    // The space stays in the service after the adapter is gone. Its delegates must therefore
    // answer by themselves, without reaching the target through the old adapter.
    adapter.reset();
    EXPECT_EQ(h("memory_read", R"({"spaceId":0,"address":256,"byteWidth":1,"count":1})").code,
              tarvo::r0main::E_internal_error);
    EXPECT_EQ(target.calls, 0);
}

namespace {

struct CheckpointFixture : MemoryFixture {
    CheckpointFixture()
    {
        // mkdtemp writes the chosen name over the X characters, so it needs an array it can
        // change, not a literal.
        char pattern[] = "/tmp/pyx-adapter-cp-XXXXXX";
        dir = mkdtemp(pattern);
    }
    // Runs before the base fixture's members are destroyed, so the directory goes while the
    // adapter still exists.
    ~CheckpointFixture() override { std::filesystem::remove_all(dir); }
    // The path goes into the JSON text without escaping, which works because the pattern holds no
    // quotes or backslashes.
    std::string call(const char* method) { return h(method, "{\"checkpointDir\":\"" + dir + "\"}").str(); }
    std::string dir;
};

} // namespace

TEST_F(CheckpointFixture, SaveThenRestoreGivesTheStateBack)
{
    target.withCheckpoint = true;
    target.bytes = {{0x100, 1}, {0x101, 2}};
    attach();
    EXPECT_EQ(call("checkpoint_save"), "ok null");
    // The file is named after the instance, a dash and the stream the target opened, so several
    // instances can share one directory.
    EXPECT_TRUE(std::filesystem::exists(dir + "/test.server-bytes"));
    target.bytes.clear();
    // A byte that was not saved. It has to be gone afterwards, which shows that restoring replaces
    // the state and does not merge into it.
    target.bytes[0x500] = 9;
    EXPECT_EQ(call("checkpoint_restore"), "ok null");
    EXPECT_EQ(target.bytes, (std::map<uint64_t, uint8_t>{{0x100, 1}, {0x101, 2}}));
    // A directory without the streams fails to restore.
    EXPECT_EQ(h("checkpoint_restore", R"({"checkpointDir":"/nonexistent/pyx"})").code,
              tarvo::r0main::E_error_restoring_checkpoint);
}

TEST_F(CheckpointFixture, WithoutCheckpointInterfaceNoHookIsInstalled)
{
    attach();
    EXPECT_NE(h("checkpoint_save", "{\"checkpointDir\":\"" + dir + "\"}").code, tarvo::r0main::E_ok);
    // Called directly, the adapter still answers with an error for each direction, although no
    // hook leads to it over the wire.
    EXPECT_EQ(adapter->saveCheckpoint(dir), tarvo::r0main::E_error_saving_checkpoint);
    EXPECT_EQ(adapter->restoreCheckpoint(dir), tarvo::r0main::E_error_restoring_checkpoint);
}

TEST(AdapterCheckpointNames, NamesThatLeaveTheDirectoryAreRefused)
{
    char pattern[] = "/tmp/pyx-adapter-cpn-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    // The name becomes part of a file name, so a slash, an empty name and two dots in a row are
    // refused, even in the middle as in "x..y".
    for (const char* name : {"a/b", "..", "x..y", ""}) {
        SCOPED_TRACE(name);
        tarvo::r0main::TarvoGlobalInstance gi;
        tarvo::r0main::TarvoInstance inst(&gi, name, 0);
        MemoryTarget target;
        // The target does offer checkpoints here, so the name is the one reason left for the
        // refusal.
        target.withCheckpoint = true;
        XOBATarvoAdapter adapter(&inst, target.component(), nullptr, nullptr);
        EXPECT_EQ(adapter.saveCheckpoint(dir), tarvo::r0main::E_error_saving_checkpoint);
        EXPECT_EQ(adapter.restoreCheckpoint(dir), tarvo::r0main::E_error_restoring_checkpoint);
    }
    // An error code alone would not show that no stream had been opened; the empty directory does.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    {
        tarvo::r0main::TarvoGlobalInstance gi;
        // The counterpart: a single dot is an ordinary part of an instance name and must be
        // accepted, with the file made inside the directory.
        tarvo::r0main::TarvoInstance inst(&gi, "cp.unit", 0);
        MemoryTarget target;
        target.withCheckpoint = true;
        XOBATarvoAdapter adapter(&inst, target.component(), nullptr, nullptr);
        EXPECT_EQ(adapter.saveCheckpoint(dir), tarvo::r0main::E_ok);
    }
    EXPECT_TRUE(std::filesystem::exists(dir + "/cp.unit-bytes"));
    std::filesystem::remove_all(dir);
}
