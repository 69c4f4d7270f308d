// The memory, table, flag and checkpoint services on the test owner, called
// in process: check order and texts, packing, partial failures, table
// ranges, the Boolean rules and the attachment rules.
#include "ServicesTestSupport.h"

#include "support/TarvoServiceOwner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace servicetest;

namespace {

struct OwnerWorld : Harness {
    OwnerWorld() : owner(*server) {}
    pyxtest::TarvoServiceOwner owner;
};

struct Case {
    const char* method;
    const char* params;
    const char* expected; // CallOutcome::str()
};

void runCases(OwnerWorld& w, const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        const CallOutcome o = w(c.method, c.params);
        const std::string expected = c.expected;
        // An error is compared by code and message (its data names the argument);
        // an expectation without a message compares the code only.
        std::string seen = o.code == E_ok ? o.str() : std::string(errorCodeName(o.code)) + " " + o.message;
        if (o.code != E_ok && expected.find(' ') == std::string::npos)
            seen = errorCodeName(o.code);
        EXPECT_EQ(seen, expected) << c.method << " " << c.params << " -> " << o.str();
    }
}

} // namespace

TEST(MemoryService, ChecksComeInTheirOrderWithTheReadAndWriteTexts)
{
    OwnerWorld w;
    const std::string big = std::to_string(TarvoInstanceMemory::kMaxAccessBytes + 1);
    runCases(w,
             {
                 {"memory_read", R"({"spaceId":2})", "E_unknown_memory_space_id Unknown memory space id."},
                 {"memory_read", R"({"spaceId":0})", "E_missing_mandatory_argument Missing mandatory argument."},
                 {"memory_read", R"({"spaceId":0,"address":4095})",
                  "E_address_out_of_range address must be within [minAddr...maxAddr]"},
                 {"memory_write", R"({"spaceId":0,"address":8192})",
                  "E_address_out_of_range address should be within [minAddr...maxAddr]"},
                 {"memory_read", R"({"spaceId":0,"address":4096,"byteWidth":3})",
                  "E_data_size_error byteWidth must be power of 2"},
                 {"memory_write", R"({"spaceId":0,"address":4096,"byteWidth":0})",
                  "E_data_size_error byteWidth should be power of 2"},
                 {"memory_read", R"({"spaceId":0,"address":4102,"byteWidth":4})",
                  "E_unaligned_access address must be naturally aligned"},
                 {"memory_read", R"({"spaceId":0,"address":4096,"byteWidth":4,"count":0})",
                  "E_data_size_error Count must be non-zero"},
                 {"memory_write", R"({"spaceId":0,"address":4096,"byteWidth":4,"count":0})",
                  "E_data_size_error Count should be non-zero"},
                 {"memory_read", R"({"spaceId":0,"address":4096,"byteWidth":1,"count":67108865})",
                  "E_data_size_error Failed to read memory"},
                 {"memory_read", R"({"spaceId":0,"address":4096,"byteWidth":4096,"count":4503599627370497})",
                  "E_data_size_error Failed to read memory"},
                 // The attribute checks come before the size bound.
                 {"memory_read", R"({"spaceId":0,"address":4096,"byteWidth":1,"count":67108865,"attrib":{"fast":1}})",
                  "E_unsupported_attribute_name Unsupported attribute name."},
                 {"memory_read", R"({"spaceId":0,"address":4096,"byteWidth":1,"count":1,"attrib":{"fast":true}})",
                  "E_unsupported_attribute_name Unsupported attribute name."},
                 {"memory_read", R"({"spaceId":1,"address":0,"byteWidth":1,"count":1,"attrib":{"secure":true}})",
                  "E_unsupported_attribute_name Unsupported attribute name."},
                 {"memory_read", R"({"spaceId":0,"address":4096,"byteWidth":1,"count":1,"attrib":{"secure":"yes"}})",
                  "E_unsupported_attribute_value Unsupported attribute value."},
                 {"memory_read", R"({"spaceId":0,"address":4096,"byteWidth":1,"count":1,"attrib":[]})",
                  "E_argument_type_mismatch"},
                 {"memory_write", R"({"spaceId":0,"address":4096,"byteWidth":1,"count":1})",
                  "E_missing_mandatory_argument Missing mandatory argument."},
                 {"memory_write", R"({"spaceId":0,"address":4096,"byteWidth":1,"count":9,"data":[1]})",
                  "E_data_size_error data holds fewer words than byteWidth and count need"},
                 {"memory_read", R"({"spaceId":0,"address":4096,"byteWidth":2,"count":2,"attrib":{}})",
                  "ok {\"data\":[403769859]}"},
                 {"memory_read", R"({"spaceId":0,"address":8191,"byteWidth":1,"count":1,"attrib":{"secure":true}})",
                  "ok {\"data\":[252]}"},
             });
    // The mismatch names the argument.
    EXPECT_NE(
        w("memory_read", R"({"spaceId":0,"address":4096,"byteWidth":1,"count":1,"attrib":[]})").data.find("attrib"),
        std::string::npos);
    // Refused requests never reached the owner.
    EXPECT_EQ(w.owner.calls, (std::vector<std::string>{"read 4096", "read 8191"}));
}

TEST(MemoryService, PartialFailuresArePairsInErrorAndWritesLand)
{
    OwnerWorld w;
    const CallOutcome r = w("memory_read", R"({"spaceId":0,"address":4348,"byteWidth":4,"count":4})");
    EXPECT_EQ(r.code, E_ok);
    EXPECT_NE(r.result.find("\"error\":[4352,57666,4356,57666]"), std::string::npos) << r.result;
    EXPECT_EQ(w("memory_write", R"({"spaceId":1,"address":16,"byteWidth":16,"count":1,"data":[1,2,99]})").str(),
              "ok {}");
    // Big-endian element: its low word lands in the high addresses.
    EXPECT_EQ(w.owner.flash[31], 1);
    EXPECT_EQ(w.owner.flash[23], 2);
    EXPECT_EQ(w("memory_read", R"({"spaceId":1,"address":16,"byteWidth":16,"count":1})").str(), "ok {\"data\":[1,2]}");
    const CallOutcome wr = w("memory_write", R"({"spaceId":0,"address":4352,"byteWidth":8,"count":1,"data":[5]})");
    EXPECT_EQ(wr.str(), "ok {\"error\":[4352,57666]}");
}

TEST(MemoryService, ListsTranslatesAndAnswersSideband)
{
    OwnerWorld w;
    runCases(
        w,
        {
            {"memory_getMemorySpaces", "{}",
             R"(ok [{"spaceId":0,"name":"ram","description":"Working memory.","minAddr":4096,"maxAddr":8191,)"
             R"("endianness":"little","attrib":{"secure":{"type":"Boolean","description":"Secure access."}},)"
             R"("attribDefaults":{"secure":false}},{"spaceId":1,"name":"flash","maxAddr":255,"endianness":"big"}])"},
            {"memory_getUsefulAddressTranslations", "{}",
             R"(ok [{"inSpaceId":0,"outSpaceId":1,"description":"ram to flash"}])"},
            {"memory_translateAddress", R"({"spaceId":0,"address":4100,"outSpaceId":1})", R"(ok {"address":[4]})"},
            {"memory_translateAddress", R"({"spaceId":1,"address":4,"outSpaceId":0})",
             "E_unsupported_translation Unsupported translation."},
            {"memory_translateAddress", R"({"spaceId":0,"outSpaceId":5})",
             "E_unknown_memory_space_id Unknown memory space id."},
            {"memory_translateAddress", R"({"spaceId":0,"address":8000,"outSpaceId":1})",
             "E_address_out_of_range Failed to translate address"},
            {"memory_getSidebandInfo", R"({"spaceId":9})", "E_missing_mandatory_argument Missing mandatory argument."},
            {"memory_getSidebandInfo", R"({"spaceId":9,"address":0})",
             "E_unknown_memory_space_id Unknown memory space id."},
            {"memory_getSidebandInfo", R"({"spaceId":0,"address":1})",
             "E_address_out_of_range The address is out of range"},
            {"memory_getSidebandInfo", R"({"spaceId":0,"address":4353,"attrib":{"x":1}})",
             "E_unsupported_attribute_name Invalid attribute."},
            {"memory_getSidebandInfo", R"({"spaceId":0,"address":4353,"request":["region","nothing"]})",
             R"(ok {"region":"hole"})"},
            {"memory_getSidebandInfo", R"({"spaceId":1,"address":3})", "ok {}"},
            {"memory_getSidebandInfo", R"({"spaceId":0,"address":4353,"request":"region"})",
             "E_argument_type_mismatch"},
        });
}

TEST(MemoryService, DefaultsAndAttachment)
{
    Harness h;
    TarvoInstanceMemory& memory = getMemoryService(h.server->getBuilder());
    EXPECT_EQ(h("memory_getMemorySpaces").str(), "ok []");
    EXPECT_EQ(h("memory_read", R"({"spaceId":0})").code, E_unknown_memory_space_id);
    memory.addMemorySpace("plain");
    EXPECT_EQ(h("memory_getMemorySpaces").str(), R"(ok [{"spaceId":0,"name":"plain"}])");
    EXPECT_EQ(h("memory_read", R"({"spaceId":0,"address":0,"byteWidth":1,"count":1})").str(),
              "E_not_implemented Failed to read memory");
    EXPECT_EQ(h("memory_getSidebandInfo", R"({"spaceId":0,"address":0})").str(), "ok {}");
    EXPECT_THROW(memory.attachTo(h.server.get()), TarvoErrorException);
    EXPECT_EQ(&getMemoryService(h.server->getBuilder()), &memory);
    EXPECT_EQ(memoryDataWords(1, 1), 1u);
    EXPECT_EQ(memoryDataWords(2, 5), 2u);
    EXPECT_EQ(memoryDataWords(16, 3), 6u);
    EXPECT_EQ(memoryDataWords(uint64_t{1} << 62, 8), 0u);
}

TEST(TableService, RangesCountsAndWrites)
{
    OwnerWorld w;
    runCases(w,
             {
                 {"table_read", R"({"tableId":2,"index":0})", "E_unknown_table_id Unknown table id."},
                 {"table_read", R"({"tableId":0,"index":15})", "E_index_out_of_range Index is smaller than minIndex."},
                 {"table_read", R"({"tableId":0,"index":30,"count":2})",
                  R"(ok {"data":[{"index":30,"row":{"value":60}},{"index":31,"row":{"value":62}}]})"},
                 {"table_read", R"({"tableId":0,"index":30,"count":3})",
                  "E_index_out_of_range Index plus count is larger than maxIndex."},
                 {"table_read", R"({"tableId":0,"index":99,"count":0})", R"(ok {"data":[]})"},
                 {"table_read", R"({"tableId":1,"index":18446744073709551615,"count":1})",
                  "E_index_out_of_range Index plus count is overflowed."},
                 {"table_read", R"({"tableId":1,"index":18446744073709551614,"count":1})",
                  "E_not_implemented Cannot read table"},
                 {"table_read", R"({"tableId":1,"index":0,"count":65537})",
                  "E_index_out_of_range Count is larger than the row limit."},
                 {"table_write", R"({"tableId":0,"records":[]})", "ok {}"},
                 {"table_write", R"({"tableId":0})", "E_missing_mandatory_argument Missing mandatory argument."},
                 {"table_write", R"({"tableId":0,"records":[{"index":16}]})",
                  "E_missing_mandatory_argument Missing mandatory argument."},
                 {"table_write",
                  R"({"tableId":0,"records":[{"index":16,"row":{"value":7}},{"index":40,"row":{"value":1}}]})",
                  R"(ok {"error":[{"index":40,"name":"value","errorCode":57642}]})"},
                 {"table_write", R"({"tableId":1,"records":[{"index":1,"row":{}}]})",
                  "E_not_implemented Cannot write table"},
             });
    EXPECT_EQ(w.owner.rows[16], 7u);
    const CallOutcome list = w("table_getList");
    EXPECT_NE(list.result.find(R"({"name":"slots","description":"Sixteen numbered slots.","tableId":0,"columns":)"),
              std::string::npos)
        << list.result;
}

TEST(FlagServices, BooleanWordsAndAnswers)
{
    OwnerWorld w;
    runCases(w,
             {
                 {"perInstanceExecution_setState", R"({"enable":1})", "ok null"},
                 {"perInstanceExecution_getState", "{}", R"(ok {"enable":true})"},
                 {"perInstanceExecution_setState", R"({"enable":false})", "ok null"},
                 {"perInstanceExecution_getState", "{}", R"(ok {"enable":false})"},
                 {"perInstanceExecution_setState", "{}", "E_missing_mandatory_argument Missing mandatory argument."},
                 {"debuggableState_setRequest", "{}", "ok null"},
                 {"debuggableState_getAcknowledge", "{}", "ok true"},
                 {"debuggableState_setRequest", R"({"request":0})", "ok null"},
                 {"debuggableState_getAcknowledge", "{}", "ok false"},
             });
    for (const char* bad : {R"({"enable":2})", R"({"enable":"yes"})"}) {
        const CallOutcome o = w("perInstanceExecution_setState", bad);
        EXPECT_EQ(o.code, E_argument_type_mismatch) << bad;
        EXPECT_NE(o.message.find("Cannot convert value to bool."), std::string::npos) << o.message;
        EXPECT_NE(o.data.find("enable"), std::string::npos) << o.str();
    }
    EXPECT_EQ(w("debuggableState_setRequest", R"({"request":"false"})").code, E_argument_type_mismatch);
    EXPECT_EQ(w.owner.calls,
              (std::vector<std::string>{"setExecution 1", "setExecution 0", "setDebugRequest 1", "setDebugRequest 0"}));
    EXPECT_THROW(getDebuggableStateService(w.server->getBuilder()).attachTo(w.server.get()), TarvoErrorException);
    EXPECT_THROW(getPerInstanceExecutionService(w.server->getBuilder()).attachTo(w.server.get()), TarvoErrorException);

    Harness plain;
    TarvoInstanceDebuggableState state(plain.server.get());
    EXPECT_EQ(plain("debuggableState_getAcknowledge").str(),
              "E_not_implemented Failed to get debuggable-state-acknowledged flag");
}

TEST(CheckpointService, SavesAndRestoresThroughTheOwner)
{
    OwnerWorld w;
    char pattern[] = "/tmp/pyx-checkpoint-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::vector<uint8_t> saved = w.owner.ram;
    EXPECT_EQ(w("checkpoint_save", "{\"checkpointDir\":\"" + dir + "\"}").str(), "ok null");
    w.owner.ram.assign(w.owner.ram.size(), 0);
    EXPECT_EQ(w("checkpoint_restore", "{\"checkpointDir\":\"" + dir + "\"}").str(), "ok null");
    EXPECT_EQ(w.owner.ram, saved);
    EXPECT_EQ(w("checkpoint_restore", "{}").message, "Missing mandatory argument.");
    EXPECT_EQ(w("checkpoint_restore", "{}").code, E_missing_mandatory_argument);
    EXPECT_EQ(w("checkpoint_save", R"({"checkpointDir":5})").code, E_argument_type_mismatch);
    EXPECT_EQ(w("checkpoint_restore", R"({"checkpointDir":"/nonexistent/pyx"})").str(),
              "E_error_restoring_checkpoint Failed to restore checkpoint");
    std::filesystem::remove_all(dir);
    EXPECT_THROW(getCheckpointService(w.server->getBuilder()).attachTo(w.server.get()), TarvoErrorException);

    Harness plain;
    TarvoInstanceCheckpoint none(plain.server.get());
    EXPECT_EQ(plain("checkpoint_save", R"({"checkpointDir":""})").str(), "E_not_implemented Failed to save checkpoint");
}
