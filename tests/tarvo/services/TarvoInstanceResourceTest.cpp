// The resource service: groups, ids, listings, reads with padding and
// undefined bits, writes that check everything before the first delegate.
#include "ServicesTestSupport.h"

#include "tarvo/services/TarvoInstanceResource.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace servicetest;

namespace {

// A model whose resource values live in a map from rscId to words or text.
struct Model {
    std::map<uint64_t, std::vector<uint64_t>> words;
    std::map<uint64_t, std::vector<uint64_t>> undefined;
    std::map<uint64_t, std::string> text;
    std::map<uint64_t, TarvoErrorCode> failRead;
    std::map<uint64_t, TarvoErrorCode> failWrite;
    std::vector<std::string> writes; // "id=w0,w1" or "id='text'" or "id"

    static TarvoErrorCode read(void* context, const ResourceInfo& info, ResourceReadResult& result)
    {
        Model& m = *static_cast<Model*>(context);
        if (m.failRead.count(info.rscId)) {
            result.data.push_back(0xBAD); // left behind on purpose: must be cut away
            return m.failRead[info.rscId];
        }
        if (info.type == "string") {
            result.strings.push_back(m.text[info.rscId]);
            return E_ok;
        }
        for (uint64_t w : m.words[info.rscId])
            result.data.push_back(w);
        for (uint64_t w : m.undefined[info.rscId])
            result.undefinedBits.push_back(w);
        return E_ok;
    }
    static TarvoErrorCode write(void* context, const ResourceInfo& info, const ResourceWriteValue& value)
    {
        Model& m = *static_cast<Model*>(context);
        std::string note = std::to_string(info.rscId);
        if (value.str)
            note += "='" + *value.str + "'";
        if (value.data) {
            note += "=";
            for (uint64_t i = 0; i < resourceWordCount(info.bitWidth); ++i)
                note += (i ? "," : "") + std::to_string(value.data[i]);
        }
        m.writes.push_back(note);
        if (m.failWrite.count(info.rscId))
            return m.failWrite[info.rscId];
        return E_ok;
    }
};

struct ResourceFixture : ::testing::Test {
    ResourceFixture() : service(h.server.get()) {}

    ResourceEntry& add(const std::string& type, const std::string& name, uint64_t bitWidth)
    {
        ResourceEntry& e = service.addResource(type, name, "the " + name);
        e.bitWidth = bitWidth;
        e.readDelegate = {&model, &Model::read};
        e.writeDelegate = {&model, &Model::write};
        return e;
    }

    Harness h;
    TarvoInstanceResource service;
    Model model;
};

} // namespace

TEST_F(ResourceFixture, GroupsIdsAndSubResourceNumbers)
{
    EXPECT_EQ(errorCodeName(E_internal_error), std::string("E_internal_error"));
    try {
        service.addResource("", "R0", "");
        FAIL() << "no error";
    } catch (const TarvoInternalError& e) {
        EXPECT_EQ(e.getMessage(),
                  "Please call TarvoInstanceResource::beginResourceGroup() before calling "
                  "addResource(). All resources must be in (at least one) resource group.");
    }
    EXPECT_TRUE(service.resources.empty());
    service.beginResourceGroup("Core", "core registers", 10, "");
    add("", "R0", 32);
    add("", "R1", 32);
    add("", "R2", 32);
    service.beginResourceGroup("1st group", "other", kTarvoUnset, "");
    add("", "X.y", 8);
    service.beginResourceGroup("Core", "new description", kTarvoUnset, "ignored");
    add("", "R3", 32);
    ASSERT_EQ(service.resources.size(), 5u);
    const uint64_t sub[] = {10, 11, 12, kTarvoUnset, kTarvoUnset};
    for (uint64_t i = 0; i < 5; ++i) {
        EXPECT_EQ(service.resources[i].rscId, i);
        EXPECT_EQ(service.resources[i].subRscId, sub[i]);
    }
    EXPECT_EQ(service.resources[3].cname, "X_y");
    EXPECT_EQ(service.groups[0].description, "core registers");
    EXPECT_EQ(service.groups[0].rscIds, (std::vector<uint64_t>{0, 1, 2, 4}));
    EXPECT_EQ(service.groups[1].cname, "_1st_group");
    EXPECT_EQ(service.getResource(5), nullptr);
    EXPECT_EQ(service.getResource(4)->name, "R3");
    service.setTag(1, "pc");
    service.setTag(1, "alpha");
    EXPECT_EQ(h("resource_getList", R"({"rscId":1})").str(),
              R"(ok [{"rscId":1,"name":"R1","cname":"R1","description":"the R1","bitWidth":32,"subRscId":11,)"
              R"("tags":{"alpha":true,"pc":true}}])");
    // The functions are registered once only.
    try {
        service.attachTo(h.server.get());
        FAIL() << "no error";
    } catch (const TarvoInternalError& e) {
        EXPECT_EQ(e.getMessage(),
                  "TarvoFunctionDecoder::registerFunction(resource_getList): function is already "
                  "registered");
    }
}

TEST_F(ResourceFixture, ListingsAndLookups)
{
    service.beginResourceGroup("G", "", kTarvoUnset, "");
    add("", "A", 8);
    add("", "B", 8).isHidden = true;
    add("", "A", 16);
    add("", "C", 8);
    service.beginResourceGroup("H", "h group", kTarvoUnset, "h_c");
    add("", "D", 8);
    struct Case {
        const char* method;
        const char* params;
        const char* expected;
    };
    const Case cases[] = {
        {"resource_getList", R"({"rscId":5,"group":"nope"})", "E_unknown_resource_id Unknown resource id."},
        {"resource_getList", R"({"group":"nope"})", "E_unknown_resource_group Unknown resource group."},
        {"resource_getList", R"({"group":"H","rscId":0})", "ok []"},
        {"resource_getList", R"({"group":"H","rscId":4})",
         R"(ok [{"rscId":4,"name":"D","cname":"D","description":"the D","bitWidth":8}])"},
        {"resource_getList", R"({"rscId":1})", "ok []"},
        {"resource_getList", R"({"rscId":"x"})",
         R"(E_argument_type_mismatch Cannot convert non-numeric type to Number. {"name":"rscId"})"},
        {"resource_getListOfResourceGroups", "{}",
         R"(ok [{"name":"G","cname":"G","resourceList":[0,2,3]},)"
         R"({"name":"H","cname":"h_c","description":"h group","resourceList":[4]}])"},
        {"resource_getResourceInfo", R"({"name":"A","group":"G"})",
         R"(ok {"rscId":2,"name":"A","cname":"A","description":"the A","bitWidth":16})"},
        {"resource_getResourceInfo", R"({"name":"B","group":"G"})",
         R"(ok {"rscId":1,"name":"B","cname":"B","description":"the B","bitWidth":8})"},
        {"resource_getResourceInfo", R"({"name":"D","group":"G"})", "E_unknown_resource_name Unknown resource name."},
        {"resource_getResourceInfo", R"({"name":"D","group":"X"})", "E_unknown_resource_group Unknown resource group."},
        {"resource_getResourceInfo", R"({"group":"G"})",
         R"(E_missing_mandatory_argument Missing mandatory argument.)"
         R"( {"name":"name"})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(h(c.method, c.params).str(), c.expected) << c.method << " " << c.params;
    const std::string all = h("resource_getList").str();
    EXPECT_EQ(all.find("\"B\""), std::string::npos) << all;
    EXPECT_NE(all.find("\"C\""), std::string::npos) << all;
}

TEST_F(ResourceFixture, ReadsPadCutAndKeepPositions)
{
    service.beginResourceGroup("G", "", kTarvoUnset, "");
    add("", "A", 32); // 0
    add("", "B", 32); // 1
    add("", "C", 32); // 2
    add("", "W", 65); // 3: always two words
    add("string", "S", 0); // 4
    add("", "F", 32); // 5: fails
    add("", "Z", 0); // 6: no words
    ResourceEntry& plain = service.addResource("", "N", "not implemented"); // 7: default delegates
    plain.bitWidth = 8;
    model.words = {{0, {1}}, {1, {2, 99}}, {2, {}}, {3, {7}}, {6, {5}}};
    model.undefined = {{2, {0xF0}}};
    model.text = {{4, "hello"}};
    model.failRead = {{5, E_error_reading_resource}};
    struct Case {
        const char* ids;
        const char* expected;
    };
    const Case cases[] = {
        {"[]", R"(ok {"data":[]})"},
        {"[0,0]", R"(ok {"data":[1,1]})"},
        {"[1]", R"(ok {"data":[2]})"}, // too many words are cut
        {"[3]", R"(ok {"data":[7,0]})"}, // too few are padded
        {"[0,1,2]", R"(ok {"data":[1,2,0],"undefinedBits":[0,0,240]})"},
        {"[2,0]", R"(ok {"data":[0,1],"undefinedBits":[240,0]})"},
        {"[5,0]", R"(ok {"data":[0,1],"error":[5,57657]})"},
        {"[4,6,0]", R"(ok {"data":[1],"strings":["hello"]})"},
        {"[7]", R"(ok {"data":[0],"error":[7,57659]})"},
        {"[0,8]", "E_unknown_resource_id Unknown resource id."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(h("resource_read", std::string(R"({"rscIds":)") + c.ids + "}").str(), c.expected) << c.ids;
    model.failRead = {{4, E_error_reading_resource}};
    EXPECT_EQ(h("resource_read", R"({"rscIds":[4,0]})").str(), R"(ok {"data":[1],"strings":[""],"error":[4,57657]})");
    EXPECT_EQ(h("resource_read", "{}").str(),
              R"(E_missing_mandatory_argument Missing mandatory argument. )"
              R"({"name":"rscIds"})");
}

TEST_F(ResourceFixture, WritesStandUpToTheFailingId)
{
    service.beginResourceGroup("G", "", kTarvoUnset, "");
    add("", "A", 32); // 0
    add("", "W", 65); // 1
    add("string", "S", 0); // 2
    add("noValue", "K", 0); // 3
    add("", "F", 8); // 4: refuses
    model.failWrite = {{4, E_error_writing_read_only_resource}};
    struct Case {
        const char* params;
        const char* expected;
        std::vector<std::string> writes;
    };
    const Case cases[] = {
        {R"({"rscIds":[0,1,3,0],"data":[5,6,7,8,9]})", R"(ok {})", {"0=5", "1=6,7", "3", "0=8"}},
        {R"({"rscIds":[2,0],"data":[1],"strings":["x","surplus"]})", R"(ok {})", {"2='x'", "0=1"}},
        {R"({"rscIds":[4,0],"data":[1,2]})", R"(ok {"error":[4,57656]})", {"4=1", "0=2"}},
        // A refused request keeps the writes before the id that stopped it.
        {R"({"rscIds":[0,2],"data":[1]})", "E_data_size_error Not enough strings for specified resources.", {"0=1"}},
        {R"({"rscIds":[0,1],"data":[1,2]})", "E_data_size_error Not enough data for specified resources.", {"0=1"}},
        {R"({"rscIds":[0,9],"data":[1,2]})", "E_unknown_resource_id Unknown resource id.", {"0=1"}},
        {R"({"rscIds":[9,0],"data":[1,2]})", "E_unknown_resource_id Unknown resource id.", {}},
        {R"({"rscIds":[0],"data":[1],"strings":"x"})",
         R"(E_argument_type_mismatch Expected array. {"name":"strings"})",
         {}},
        {R"({"rscIds":[0],"data":[1],"strings":["a",1]})",
         R"(E_argument_type_mismatch Value is not a string. {"name":"strings"})",
         {}},
        {R"({"rscIds":[0]})", R"(E_missing_mandatory_argument Missing mandatory argument. {"name":"data"})", {}},
        {R"({"rscIds":[],"data":[]})", R"(ok {})", {}},
    };
    for (const Case& c : cases) {
        model.writes.clear();
        EXPECT_EQ(h("resource_write", c.params).str(), c.expected) << c.params;
        EXPECT_EQ(model.writes, c.writes) << c.params;
    }
}
