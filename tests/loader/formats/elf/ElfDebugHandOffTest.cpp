// What the ELF loader hands to the debug-information root: which sections,
// in which order, under which conditions, and the line rows it passes on.
#include "loader/core/LoaderTestSupport.h"
#include "loader/formats/elf/ObjectLoaderFormatSpecificLoaderELFType.h"

#include "ElfBuilder.h"
#include "FakeDebugInfo.h"

using namespace loadertest;
using namespace elftest;

namespace {

// Builds small ELF images with chosen debug sections, loads them, and compares the log of calls
// and bytes that a recording root receives. The loader, client and root are shared by the loads of
// one test, so parameters, packets, references and calls carry over until a test clears them or
// assigns a fresh fake. Most tests attach the fixture's root; one attaches a factory instead and
// watches the roots the loader asks it for. Members are destroyed in reverse order, root before
// loader, which is why tests detach the root before they end.
class ElfDebugHandOff : public ::testing::Test {
protected:
    ScratchDir dir;
    RecordingClient client;
    ObjectLoader loader{nullptr, &client};
    FakeDebugInfo root;
    // The cast has no runtime check, so it holds as long as the name "ELF" is registered with this
    // type. The reference is to the loader's own object: a parameter set through it stays for
    // later runs of the same test.
    ObjectLoaderFormatSpecificLoaderELFType& elf()
    {
        return *static_cast<ObjectLoaderFormatSpecificLoaderELFType*>(loader.findFormatSpecificLoader("ELF"));
    }
    // Takes the image by value, so whatever build() does to it leaves the caller's image as it
    // was. Each run overwrites the same debug.elf.
    FormatRun run(Image img, bool verbose = false)
    {
        path = dir.write("debug.elf", img.build());
        return runFormat(loader, "ELF", path, verbose);
    }
    std::string path;
};

// The given sections follow .text in the order of the list, so the first one has section index 2.
// They have type 1 (SHT_PROGBITS), no flags and address 0, hence no SHF_ALLOC.
Image debugImage(std::vector<std::pair<std::string, std::string>> sections)
{
    Image img;
    Seg s;
    // Equal addresses keep the choice between virtual and physical address out of these tests.
    s.vaddr = s.paddr = 0x1000;
    s.data = "code";
    img.segs.push_back(s);
    img.secs.push_back(Sec{".text", 1, 6, 0x1000, "code"});
    for (auto& [name, data] : sections)
        img.secs.push_back(Sec{name, 1, 0, 0, data});
    return img;
}

} // namespace

// The image lists info first and the frames last, yet the calls come as frames, lines, info: the
// order is the loader's, not the file's. Each section has its own text, so a mix-up between two of
// them shows in the recorded bytes.
TEST_F(ElfDebugHandOff, DwarfSectionsFramesAndOrder)
{
    elf().setDebugInfo(&root);
    Image img = debugImage({{".debug_info", "INFO"},
                            {".debug_abbrev", "ABBREV"},
                            {".debug_str", "STR"},
                            {".debug_ranges", "RANGES"},
                            {".debug_loc", "LOC"},
                            {".debug_line", "LINE"},
                            {".debug_frame", "FRAME"}});
    // The first number of attachImage is 1 for this big-endian image and 0 for the little-endian
    // ones of the other tests.
    img.big = true;
    img.is64 = false;
    FormatRun r = run(img, true);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(root.calls,
              (std::vector<std::string>{"attachImage 1 62", "loadCallFrameInfo 1 4", "loadDwarfLines",
                                        "loadDwarfInfo 1 1 4"}));
    EXPECT_EQ(root.bytes["loadCallFrameInfo"], "FRAME");
    EXPECT_EQ(root.bytes["loadDwarfLines"], "LINE");
    EXPECT_EQ(root.bytes["info"], "INFO");
    EXPECT_EQ(root.bytes["dwarf.abbrev"], "ABBREV");
    EXPECT_EQ(root.bytes["dwarf.loc"], "LOC");
    EXPECT_EQ(root.bytes["dwarf.str"], "STR");
    EXPECT_EQ(root.bytes["dwarf.ranges"], "RANGES");
    // The image has no debug_line_ext_shift_value__ symbol, so the trace reports a shift of 0. The
    // parameter is at its default and is printed as -1.
    for (const char* t : {"ELF loader: \tloading DWARF/.debug_frame call frame info\n",
                          "ELF loader: \tloading DWARF/.debug_info debug info\n",
                          "ELF loader: debug_line_ext_shift_value__=0 tryToLoadExtLineInfo=-1\n",
                          "ELF loader: pushing DWARF LineInfo into DebugInfoDB\n",
                          "ELF loader: pushing DWARF debug info into DebugInfoDB\n", "ELF loader: done\n"})
        EXPECT_NE(r.out.find(t), std::string::npos) << t;
    // Debug sections are never data.
    EXPECT_EQ(client.packets.size(), 4u);

    // Without the objects, nothing is kept and nothing printed.
    root = FakeDebugInfo();
    // Assigning a new fake in place empties the log but keeps the address the loader holds. With
    // these three switched off the root is still attached.
    root.lines = root.dwarf = root.frames = false;
    r = run(img, true);
    EXPECT_EQ(root.calls, (std::vector<std::string>{"attachImage 1 62"}));
    EXPECT_EQ(r.out.find("loading DWARF"), std::string::npos);

    // loadDWARFDebugInfo=0 keeps the tree empty.
    root = FakeDebugInfo();
    // The fresh fake has its objects again, so the parameter alone keeps the tree from being
    // loaded.
    elf().setLoaderParameter("loadDWARFDebugInfo", "0");
    ASSERT_EQ(run(img).error, "");
    EXPECT_TRUE(root.callsStarting("loadDwarfInfo").empty());
    elf().setDebugInfo(nullptr);
}

// Comparing the whole list of calls also shows what is absent: .debug_info and .debug_abbrev are
// in the image, but no loadDwarfInfo follows once COFF symbols are there. The store must exist
// before the symbols are loaded into it.
TEST_F(ElfDebugHandOff, CoffSectionsMakeTheStoreAndStopTheDwarfTree)
{
    elf().setDebugInfo(&root);
    Image img = debugImage({{".debug_info", "INFO"},
                            {".debug_abbrev", "ABBREV"},
                            {"dbg_syms", "SYMS"},
                            {"dbg_strs", "STRS"},
                            {"dbg_line", "DLINE"}});
    FormatRun r = run(img, true);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(root.calls,
              (std::vector<std::string>{"attachImage 0 62", "createCoffStore", "loadCoffSymbols 0 1",
                                        "loadCoffBigEndianLines"}));
    EXPECT_EQ(root.bytes["syms"], "SYMS");
    EXPECT_EQ(root.bytes["strs"], "STRS");
    EXPECT_EQ(root.bytes["loadCoffBigEndianLines"], "DLINE");
    // The line entries are handed over together with the symbol bytes, so the data of dbg_syms
    // must still be held when dbg_line is loaded.
    EXPECT_EQ(root.bytes["lineBase"], "SYMS");
    EXPECT_NE(r.out.find("ELF loader: \tloading COFF Debug Symbols\nELF loader: considering section"),
              std::string::npos);
    EXPECT_NE(r.out.find("ELF loader: pushing COFF line info into DebugInfoDB\n"), std::string::npos);

    // dbg_line without dbg_syms has nothing to read its entries against.
    root = FakeDebugInfo();
    // The dbg_line section alone is enough to have the store made, and .debug_line is then not
    // loaded either.
    img = debugImage({{"dbg_line", "DLINE"}, {".debug_line", "LINE"}});
    ASSERT_EQ(run(img).error, "");
    EXPECT_EQ(root.calls, (std::vector<std::string>{"attachImage 0 62", "createCoffStore"}));
    elf().setDebugInfo(nullptr);
}

TEST_F(ElfDebugHandOff, ExtendedLineTableAndLineSectionClearing)
{
    elf().setDebugInfo(&root);
    // Out of order on purpose: shifted right by 3 the addresses are 3, 2 and 4, and the client
    // must get 2, 3, 4.
    root.dwarfRows = {{0x18, "/a.c", 2, false}, {0x10, "/a.c", 1, false}, {0x20, "/a.c", 3, true}};
    elf().setLoaderParameter("tryToLoadExtLineInfo", "3");
    elf().setLoaderParameter("putLineInfoIntoSimulator", "1");
    Image img = debugImage({{".debug_line_ext", "EXT"}, {".debug_line", "LINE"}});
    // Section index 0xFFF1 is SHN_ABS: the symbol's value 3 is the shift itself, not an address.
    img.addSymbols({Sym{"debug_line_ext_shift_value__", 3, 0, 1, 0, 0xFFF1}});
    FormatRun r = run(img, true);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(root.bytes["loadDwarfLines"], "EXT");
    EXPECT_EQ(root.shift, 3u);
    EXPECT_NE(r.out.find("ELF loader: clearing LineInfo because extendedAddressShift is different\nELF loader: "
                         "pushing DWARF extended LineInfo into DebugInfoDB (extendedAddressShift=3)\n"),
              std::string::npos)
        << r.out;
    // Rows shifted right by 3, sorted, the end of the sequence included.
    std::vector<std::pair<uint64_t, uint32_t>> refs;
    for (const SourceRef& s : client.refs)
        refs.emplace_back(s.address, s.line);
    EXPECT_EQ(refs, (std::vector<std::pair<uint64_t, uint32_t>>{{2, 1}, {3, 2}, {4, 3}}));

    // A .line section clears that table before its COFF rows come in; its
    // FILE symbols are registered by their index.
    root = FakeDebugInfo();
    root.dwarfRows = {{0x18, "/a.c", 2, false}};
    root.coffRows = {{0x40, "x.c", 9, false}};
    // The client is not reset with the root, so the references of the first load have to go before
    // they are counted again.
    client.refs.clear();
    img = debugImage({{".debug_line_ext", "EXT"}, {".line", "COFFLINE"}});
    // Entry 0 of a symbol table is the null symbol, so x.c (type 4, STT_FILE) has index 2, as in
    // "registerLineFile x.c 2".
    img.addSymbols({Sym{"debug_line_ext_shift_value__", 3, 0, 1, 0, 0xFFF1}, Sym{"x.c", 0, 0, 0, 4, 0xFFF1}});
    ASSERT_EQ(run(img).error, "");
    EXPECT_EQ(root.calls,
              (std::vector<std::string>{"attachImage 0 62", "registerLineFile x.c 2", "clearLineInfo", "loadDwarfLines",
                                        "setLineAddressShift 3", "clearLineInfo", "loadCoffLines 0", "sortLineRows"}));
    ASSERT_EQ(client.refs.size(), 1u);
    // The COFF row keeps its address although a shift of 3 was set before the second clearing; a
    // shift still in force would give 0x40 >> 3 = 8.
    EXPECT_EQ(client.refs[0].address, 0x40u);
    EXPECT_EQ(client.refs[0].file, "x.c");
    elf().setDebugInfo(nullptr);
}

TEST_F(ElfDebugHandOff, OwnRootLivesForOneLoad)
{
    FakeDebugInfoFactory factory;
    factory.dwarfRows = {{0x1000, "/s/m.c", 10, false}, {0x1008, "/s/m.c", 12, true}};
    elf().setDebugInfoFactory(&factory);
    // The info and frame sections are there to show that the loader's own root takes line rows
    // alone: neither appears in lastCalls, even with putLineInfoIntoSimulator on.
    Image img = debugImage({{".debug_line", "LINE"}, {".debug_info", "INFO"}, {".debug_frame", "F"}});
    // Without putLineInfoIntoSimulator the root holds nothing.
    FormatRun r = run(img, true);
    ASSERT_EQ(r.error, "");
    EXPECT_FALSE(factory.lastWithLines);
    EXPECT_EQ(factory.lastCalls, (std::vector<std::string>{"attachImage 0 62"}));
    EXPECT_NE(r.out.find("creating dummy debug info\n"), std::string::npos);
    EXPECT_TRUE(client.refs.empty());

    elf().setLoaderParameter("putLineInfoIntoSimulator", "1");
    r = run(img, true);
    ASSERT_EQ(r.error, "");
    EXPECT_NE(r.out.find("creating dummy debug info\ncreating temp Coff Symbols -- success\n"), std::string::npos);
    // One root for each of the two loads; the first is not used again.
    EXPECT_EQ(factory.created, 2);
    EXPECT_EQ(factory.lastCalls, (std::vector<std::string>{"attachImage 0 62", "loadDwarfLines", "sortLineRows"}));
    ASSERT_EQ(client.refs.size(), 2u); // the row and the end of its sequence
    EXPECT_EQ(client.refs[0].space, 0u);
    EXPECT_EQ(client.refs[0].address, 0x1000u);
    EXPECT_EQ(client.refs[0].file, "/s/m.c");
    EXPECT_EQ(client.refs[0].line, 10u);

    // The root goes with an error too.
    std::string bytes = img.build();
    img.put(bytes, img.shdr(1) + 32, 0x7FFFFFFF, 8); // sh_size of .text
    // Section data is read when the program headers are ignored, so this brings the oversized
    // .text into play.
    elf().setLoaderParameter("ignoreProgramHeader", "1");
    factory.lastCalls.clear();
    path = dir.write("bad.elf", bytes);
    EXPECT_NE(runFormat(loader, "ELF", path).error, "");
    EXPECT_EQ(factory.lastCalls, (std::vector<std::string>{"attachImage 0 62"}));

    // Without a factory there is no line table to take rows from.
    elf().setDebugInfoFactory(nullptr);
    // Back to loading from segments. putLineInfoIntoSimulator is still 1, so the missing factory
    // alone explains the empty list.
    elf().setLoaderParameter("ignoreProgramHeader", "0");
    client.refs.clear();
    ASSERT_EQ(run(img).error, "");
    EXPECT_TRUE(client.refs.empty());
}

TEST_F(ElfDebugHandOff, HaldorMachineAdjustsQuibFunctions)
{
    elf().setDebugInfo(&root);
    Image img = debugImage({});
    img.machine = 40;
    FormatRun r = run(img, true);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(root.calls.back(), "adjustQuibFunctions");
    EXPECT_NE(r.out.find("ELF loader: machine type is Haldor: adjusting quib functions\n"), std::string::npos);
    root.functions = false;
    // Clears the log and not the whole fake, because a new FakeDebugInfo would switch functions on
    // again.
    root.calls.clear();
    ASSERT_EQ(run(img).error, "");
    EXPECT_EQ(root.calls, (std::vector<std::string>{"attachImage 0 40"}));
    elf().setDebugInfo(nullptr);
}
