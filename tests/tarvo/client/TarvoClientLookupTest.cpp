// Resource names and ids, resource reads and writes, memory-space names and the event
// catalogue of a client instance, against the resource service and small memory
// and event stand-ins in the same process.
#include "ClientFakes.h"

#include "tarvo/client/TarvoClientLookup.h"
#include "tarvo/records/TarvoInstanceFilters.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace clientfakes;

namespace {

// The message and code of what f raises.
template <class F>
std::pair<TarvoErrorCode, std::string> failure(F&& f)
{
    try {
        f();
    } catch (const TarvoErrorException& e) {
        return {e.errorCode, e.getMessage()};
    }
    return {E_ok, "no exception"};
}

class ResourceLookup : public ::testing::Test {
protected:
    ResourceLookup()
    {
        ResourceInfo& pc = core.addResource("Core", "PC", 0x8000);
        pc.tags["pc"] = TarvoValue::makeBool(true);
        core.addResource("Core", "R0", 7);
    }

    TarvoGlobalInstance gi;
    FakeTarget core{gi, "component.core"};
    TarvoInstance client{&gi, "client.tool", TarvoInstance::THROW_ON_ERROR};
};

} // namespace

TEST_F(ResourceLookup, SpecsResolveToTheirResources)
{
    const struct {
        const char* spec;
        uint64_t rscId;
    } cases[] = {
        {"PC", 0},        {"tag:pc", 0}, {"Core.PC", 0}, {"Core.tag:pc", 0}, {"rscId:0x0", 0},
        {"rscId:010", 8}, {"R*", 1},     {"Core.R0", 1}, {"crn:0", 1},       {"rscId:12", 12},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getResourceId(client, core.id(), c.spec), c.rscId) << c.spec;
    EXPECT_EQ(core.calls["resource_getList"], 1);
    EXPECT_EQ(core.calls["resource_getListOfResourceGroups"], 1);
    EXPECT_EQ(core.calls["resource_getResourceInfo"], 0);
    const ResourceInfo& pc = getResourceInfo(client, core.id(), "tag:pc");
    EXPECT_EQ(pc.name, "PC");
    EXPECT_EQ(pc.groupName, "Core");
    EXPECT_EQ(getQualifiedResourceName(pc), "Core.PC");
    EXPECT_EQ(getResources(client, core.id()).size(), 2u);
    ASSERT_EQ(getResourceGroups(client, core.id()).size(), 1u);
    EXPECT_EQ(getResourceGroups(client, core.id())[0].rscIds, (std::vector<uint64_t>{0, 1}));
}

TEST_F(ResourceLookup, FailuresNameTheSpec)
{
    const auto twice = failure([&] { getResourceId(client, core.id(), "*PC"); });
    EXPECT_EQ(twice.first, E_unknown_resource_name);
    EXPECT_EQ(twice.second, "resourceSpec '*PC' matches more than one resource (Core.PC and Core.PC)");

    const auto unknown = failure([&] { getResourceId(client, core.id(), "Core.Unknown"); });
    EXPECT_EQ(unknown.first, E_unknown_resource_name);
    EXPECT_EQ(unknown.second, "resourceSpec 'Core.Unknown' does not match any resource");
    EXPECT_EQ(core.calls["resource_getResourceInfo"], 1);
    for (const char* spec : {"NoPoint", ".PC", "Core."}) {
        const auto e = failure([&] { getResourceId(client, core.id(), spec); });
        EXPECT_EQ(e.second, std::string("resourceSpec '") + spec + "' does not match any resource");
    }
    EXPECT_EQ(core.calls["resource_getResourceInfo"], 1);

    const auto id = failure([&] { getResourceInfo(client, core.id(), uint64_t{5}); });
    EXPECT_EQ(id.first, E_unknown_resource_id);
    EXPECT_EQ(id.second, "unknown resource id 5");
}

TEST_F(ResourceLookup, GroupAndNameFallbackIsRemembered)
{
    core.addResource("Core", "SECRET", 3).isHidden = true;
    // A hidden resource is in neither list, so the cache has nothing to complain about.
    testing::internal::CaptureStdout();
    loadResourceCache(client, core.id());
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find("resourceId 2"), std::string::npos) << log;
    EXPECT_EQ(getResources(client, core.id()).size(), 2u);
    EXPECT_EQ(getResourceGroups(client, core.id())[0].rscIds, (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(getResourceId(client, core.id(), "Core.SECRET"), 2u);
    EXPECT_EQ(getResourceId(client, core.id(), "Core.SECRET"), 2u);
    EXPECT_EQ(core.calls["resource_getResourceInfo"], 1);
    EXPECT_EQ(getResourceInfo(client, core.id(), uint64_t{2}).groupName, "Core");
    // A target without resources is asked again on every use.
    FakeTarget empty(gi, "component.empty");
    EXPECT_THROW(getResourceId(client, empty.id(), "PC"), TarvoErrorException);
    EXPECT_THROW(getResourceId(client, empty.id(), "PC"), TarvoErrorException);
    EXPECT_EQ(empty.calls["resource_getList"], 2);
}

TEST_F(ResourceLookup, ReadsAndWrites)
{
    ResourceInfo& name = core.addResource("Info", "Name", 0);
    name.type = "string";
    name.bitWidth = 0;
    name.registerInfo.canonicalRn = 9;
    core.resources.back().text = "core zero";
    core.addResource("Info", "Approx", 42).registerInfo.canonicalRn = 10;
    core.resources.back().readError = E_approximation;
    core.addResource("Info", "Broken", 1).registerInfo.canonicalRn = 11;
    core.resources.back().readError = E_error_reading_resource;
    core.resources.back().writeError = E_error_writing_resource;

    EXPECT_EQ(readResource(client, core.id(), "PC"), 0x8000u);
    writeResource(client, core.id(), "R0", uint64_t{0x1234});
    EXPECT_EQ(core.resources[1].value, (std::vector<uint64_t>{0x1234}));
    EXPECT_EQ(readResource(client, core.id(), "Core.R0"), 0x1234u);
    writeResource(client, core.id(), "R0", std::string("0x55"));
    EXPECT_EQ(readResource(client, core.id(), "R0"), 0x55u);
    EXPECT_EQ(readResourceAsString(client, core.id(), "R0"),
              resourceValueToString(getResourceInfo(client, core.id(), "R0"), {0x55}));

    const auto text = failure([&] { readResource(client, core.id(), "Info.Name"); });
    EXPECT_EQ(text.first, E_type_mismatch);
    EXPECT_EQ(text.second, "not a numeric resource");
    EXPECT_EQ(readResourceAsString(client, core.id(), "Info.Name"), "core zero");
    writeResource(client, core.id(), "Info.Name", std::string("renamed"));
    EXPECT_EQ(readResourceAsString(client, core.id(), "Name"), "renamed");

    // The service keeps no words of a read that did not return E_ok, so the
    // approximation comes as zero.
    EXPECT_EQ(readResourceAsString(client, core.id(), "Approx"),
              resourceValueToString(getResourceInfo(client, core.id(), "Approx"), {0}));
    EXPECT_EQ(readResourceAsString(client, core.id(), "Broken"), "(error:E_error_reading_resource)");
    const auto approx = failure([&] { readResource(client, core.id(), "Approx"); });
    EXPECT_EQ(approx.first, E_error_reading_resource);
    EXPECT_EQ(approx.second, "resource_read(Approx) succeeded but returned an error result for the read resource");
    const auto write = failure([&] { writeResource(client, core.id(), "Broken", uint64_t{1}); });
    EXPECT_EQ(write.first, E_error_writing_resource);
    EXPECT_EQ(write.second, "resource_write() succeeded but returned an error result for the written resource");
}

namespace {

class MemoryLookup : public ::testing::Test {
protected:
    MemoryLookup()
    {
        MemorySpaceInfo memory;
        memory.spaceId = 0;
        memory.name = "Memory";
        memory.canonicalMsn = 0x1000;
        MemorySpaceInfo secure;
        secure.spaceId = 1;
        secure.name = "Secure";
        secure.canonicalMsn = 0x1001;
        core.spaces = {memory, secure};
    }

    TarvoGlobalInstance gi;
    FakeTarget core{gi, "component.core"};
    TarvoInstance client{&gi, "client.tool", TarvoInstance::THROW_ON_ERROR};
};

} // namespace

TEST_F(MemoryLookup, SpecsAndCanonicalNumbers)
{
    const struct {
        const char* spec;
        uint64_t spaceId;
    } cases[] = {{"Memory", 0}, {"cmn:0x1001", 1}, {"cmn:4096", 0}, {"id:1", 1}, {"Secure", 1}, {"cmn:010000", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(getMemorySpaceId(client, core.id(), c.spec), c.spaceId) << c.spec;
    EXPECT_EQ(getMemorySpaceId(client, core.id(), uint64_t{0x1001}), 1u);
    EXPECT_EQ(getMemorySpaceInfo(client, core.id(), uint64_t{0x1000}).name, "Memory");
    EXPECT_EQ(core.calls["memory_getMemorySpaces"], 1);

    const auto spec = failure([&] { getMemorySpaceId(client, core.id(), "id:7"); });
    EXPECT_EQ(spec.first, E_unknown_memory_space_id);
    EXPECT_EQ(spec.second, "unknown memory space 'id:7'");
    const auto number = failure([&] { getMemorySpaceId(client, core.id(), uint64_t{0x2000}); });
    EXPECT_EQ(number.first, E_unknown_memory_space_id);
    EXPECT_EQ(number.second, "unknown memory space with canonicalMsn 0x2000");
}

TEST_F(MemoryLookup, NameComesFirstAndEmptyListsAreFetchedAgain)
{
    MemorySpaceInfo named;
    named.spaceId = 5;
    named.name = "id:1";
    core.spaces.insert(core.spaces.begin(), named);
    EXPECT_EQ(getMemorySpaceId(client, core.id(), "id:1"), 5u);

    FakeTarget bare(gi, "component.bare");
    EXPECT_TRUE(getMemorySpaces(client, bare.id()).empty());
    EXPECT_TRUE(getMemorySpaces(client, bare.id()).empty());
    EXPECT_EQ(bare.calls["memory_getMemorySpaces"], 2);
    // An instance without a memory service: the failed fetch is not reported.
    EXPECT_TRUE(getMemorySpaces(client, 0).empty());
}

TEST(EventSourceCatalogue, AllInstancesInOrderAndFailuresAskedOnce)
{
    TarvoGlobalInstance gi;
    FakeTarget a(gi, "component.a");
    FakeTarget b(gi, "component.b");
    TarvoInstance client(&gi, "client.tool", TarvoInstance::THROW_ON_ERROR);
    a.sources = {makeSource("INST", 0, {"PC"}, "instructions"), makeSource("STORES", 1, {"ADDR"}, "stores")};
    b.sources = {makeSource("INST", 0, {"PC"}, "instructions of b")};
    b.failEventSources = true;
    // The framework's instances have sources of their own; only the test's
    // instances are counted.
    const auto ofTargets = [&](const std::vector<InstanceEventSource>& sources) {
        std::vector<InstanceEventSource> out;
        for (const auto& s : sources)
            if (s.sourceInstanceInfo.instId == a.id() || s.sourceInstanceInfo.instId == b.id())
                out.push_back(s);
        return out;
    };

    const auto& all = getAllEventSources(client);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const auto& x, const auto& y) {
        return x.sourceInstanceInfo.instId < y.sourceInstanceInfo.instId;
    }));
    const auto mine = ofTargets(all);
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].name, "INST");
    EXPECT_EQ(mine[0].sourceInstanceInfo.instName, "component.a");
    EXPECT_EQ(mine[0].sourceInstanceInfo.instId, a.id());
    EXPECT_EQ(mine[1].name, "STORES");
    EXPECT_EQ(getEventSources(client, "all").size(), all.size());
    EXPECT_EQ(getEventSources(client, "component.b").size(), 0u);
    EXPECT_EQ(getEventSources(client, "*.a").size(), 2u);
    EXPECT_EQ(b.calls["event_getEventSources"], 1);

    // Kept until the caches are cleared; then everything is asked again.
    b.failEventSources = false;
    EXPECT_EQ(ofTargets(getAllEventSources(client)).size(), 2u);
    client.clearInstanceCaches();
    EXPECT_EQ(ofTargets(getAllEventSources(client)).size(), 3u);
    EXPECT_EQ(getEventSources(client, std::to_string(b.id())).size(), 1u);
    EXPECT_EQ(b.calls["event_getEventSources"], 2);
}
