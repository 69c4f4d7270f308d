// The ELF loader with the debug-information database itself: a root of the
// loader's own for line rows, and a full root that a client keeps.
#include "loader/core/LoaderTestSupport.h"
#include "loader/debuginfo/DebugInfoRoot.h"
#include "loader/formats/elf/ElfDebugInfoRootSink.h"
#include "loader/formats/elf/ObjectLoaderFormatSpecificLoaderELFType.h"
#include "loader/lineinfo/LineInfoDB.h"

#include "ElfToolchain.h"

#include <set>

using namespace loadertest;
using namespace elftest;

namespace {

class ElfDatabase : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        e = &toolchainElf(GetParam());
        if (e->path.empty())
            FAIL() << e->buildError;
    }
    static ObjectLoaderFormatSpecificLoaderELFType& elf(ObjectLoader& l)
    {
        return *static_cast<ObjectLoaderFormatSpecificLoaderELFType*>(l.findFormatSpecificLoader("ELF"));
    }
    const ToolchainElf* e = nullptr;
};

std::string baseName(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// Every source reference is a row of readelf's decoded line table (its
// end-of-sequence rows included, which readelf shows without a line), and
// every line of that table is referred to.
TEST_P(ElfDatabase, SourceReferencesAreTheLineRows)
{
    std::string dump;
    ASSERT_EQ(shell("readelf --debug-dump=decodedline '" + e->path + "'", &dump), 0);
    std::set<std::tuple<uint64_t, std::string, uint32_t>> rows;
    std::set<std::pair<std::string, uint32_t>> lines;
    std::set<std::pair<uint64_t, std::string>> sequenceEnds;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> t = tokens(line);
        if (t.size() < 3 || t[2].rfind("0x", 0) != 0)
            continue;
        if (t[1] == "-") {
            sequenceEnds.emplace(std::stoull(t[2], nullptr, 16), baseName(t[0]));
            continue;
        }
        rows.emplace(std::stoull(t[2], nullptr, 16), baseName(t[0]), static_cast<uint32_t>(std::stoul(t[1])));
        lines.emplace(baseName(t[0]), static_cast<uint32_t>(std::stoul(t[1])));
    }
    ASSERT_FALSE(rows.empty());

    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    elf(loader).setLoaderParameter("putLineInfoIntoSimulator", "1");
    loader.loadFile(e->path);
    ASSERT_FALSE(client.refs.empty());
    std::set<std::pair<std::string, uint32_t>> referred;
    uint64_t previous = 0;
    for (const SourceRef& r : client.refs) {
        EXPECT_EQ(r.space, 0u);
        EXPECT_GE(r.address, previous);
        previous = r.address;
        if (sequenceEnds.count({r.address, baseName(r.file)}) && !rows.count({r.address, baseName(r.file), r.line}))
            continue;
        EXPECT_TRUE(rows.count({r.address, baseName(r.file), r.line}))
            << std::hex << r.address << " " << r.file << ":" << std::dec << r.line;
        referred.emplace(baseName(r.file), r.line);
    }
    EXPECT_EQ(referred, lines);
}

// A root that the client keeps holds what the load found.
TEST_P(ElfDatabase, KeptRootHoldsFunctionsLinesAndTree)
{
    DebugInfoDB::DebugInfoRoot root;
    ElfDebugInfoRootSink sink(root);
    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    elf(loader).setDebugInfo(&sink);
    std::string out = captureStdout([&] { loader.loadFile(e->path); });
    EXPECT_EQ(root.valid, 1u);
    EXPECT_EQ(root.bigEndian, e->name == "ppc64be" ? 1u : 0u);
    EXPECT_EQ(root.machine, e->name == "host32" ? 3 : e->name == "host64" ? 62 : 21);
    ASSERT_NE(root.lineInfo, nullptr);
    EXPECT_FALSE(root.lineInfo->getRows().empty());

    // The tree knows the function of the first line row.
    root.lineInfo->sortRows();
    const uint64_t first = root.lineInfo->getRows().front().address;
    const std::string name = root.functionNameForAddress(first);
    EXPECT_TRUE(name == "helper" || name == "weakfn" || name == "main" || name == "_start") << name;

    // The function list has main from its symbol (PowerPC64 symbols of
    // functions name their descriptors instead).
    if (e->name != "ppc64be") {
        uint64_t address = 0;
        for (const Symbol& s : client.symbols)
            if (s.name == "main" && s.type == 2)
                address = s.address;
        ASSERT_NE(address, 0u);
        EXPECT_EQ(root.functionNameForAddress(address), "main");
        DebugInfoDB::DebugInfoRoot listOnly(nullptr, nullptr, root.functionInfo, nullptr, nullptr);
        EXPECT_EQ(listOnly.functionNameForAddress(address), "main");
    }
    elf(loader).setDebugInfo(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Toolchains, ElfDatabase, ::testing::Values("host64", "host32", "ppc64be"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

#include "ElfBuilder.h"

// A COFF section makes a store for a root that has none; the sink owns it.
TEST(ElfDatabaseCoff, StoreMadeForTheRoot)
{
    ScratchDir dir;
    Image img;
    Seg s;
    s.vaddr = s.paddr = 0x1000;
    s.data = "code";
    img.segs.push_back(s);
    img.secs.push_back(Sec{".text", 1, 6, 0x1000, "code"});
    img.secs.push_back(Sec{"dbg_syms", 1, 0, 0, std::string(40, '\0')});
    img.secs.push_back(Sec{"dbg_strs", 1, 0, 0, std::string(4, '\0')});
    img.secs.push_back(Sec{"dbg_line", 1, 0, 0, std::string(16, '\0')});
    const std::string path = dir.write("coff.elf", img.build());
    DebugInfoDB::DebugInfoRoot root(nullptr, nullptr, nullptr, nullptr, nullptr);
    {
        ElfDebugInfoRootSink sink(root);
        RecordingClient client;
        ObjectLoader loader(nullptr, &client);
        static_cast<ObjectLoaderFormatSpecificLoaderELFType*>(loader.findFormatSpecificLoader("ELF"))
            ->setDebugInfo(&sink);
        loader.loadFile(path);
        ASSERT_NE(root.coffSymbols, nullptr);
        EXPECT_TRUE(sink.coffPresent());
        EXPECT_EQ(client.packets.size(), 4u);
    }
    EXPECT_EQ(root.coffSymbols, nullptr);

    // With the full root the symbols reach the store and the tree.
    DebugInfoDB::DebugInfoRoot full;
    ElfDebugInfoRootSink sink(full);
    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    static_cast<ObjectLoaderFormatSpecificLoaderELFType*>(loader.findFormatSpecificLoader("ELF"))->setDebugInfo(&sink);
    loader.loadFile(path);
    ASSERT_NE(full.coffSymbols, nullptr);
    EXPECT_TRUE(sink.coffPresent());
}
