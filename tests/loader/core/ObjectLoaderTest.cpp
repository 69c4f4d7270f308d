// ObjectLoader: section mapping, packets, symbols, parameters, traces, errors.
#include "foundation/text/GlobStyleMatch.h"
#include "loader/core/LoaderTestSupport.h"

#include "loader/core/LoaderText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>

using namespace loadertest;

namespace {

// A format loader driven by a callback, to exercise the core on its own.
class ScriptedLoader : public ObjectLoaderFormatSpecificLoader {
public:
    // The body gets the file and the raw interface and stands for the whole format parser. Tests
    // that create the loader with new register it with a true second argument and do not delete
    // it; the one on the stack is registered with false.
    ScriptedLoader(std::string name, std::function<void(FileInterface&, ObjectLoaderRawInterface&)> body,
                   bool hidden = false)
        : name_(std::move(name)), body_(std::move(body)), hidden_(hidden)
    {}
    void load(FileInterface& file, ObjectLoaderRawInterface& raw, bool verbose) override
    {
        // Both are recorded before the body runs, because a body may throw and the call must still
        // count.
        lastVerbose = verbose;
        ++calls;
        body_(file, raw);
    }
    std::string getName() const override { return name_; }
    bool isHiddenFormat() const override { return hidden_; }
    bool lastVerbose = false;
    int calls = 0;

private:
    std::string name_;
    std::function<void(FileInterface&, ObjectLoaderRawInterface&)> body_;
    bool hidden_;
};

// Unsets the general verbose and parameter variables before the test body creates a loader, so
// settings of the calling shell can't change traces or chunking; the ScopedEnv members put the old
// values back afterwards. Tests that need a variable set it in a nested ScopedEnv. The client is a
// member, so it outlives the loaders local to a test body.
class ObjectLoaderCore : public ::testing::Test {
protected:
    ScopedEnv noVerbose{"OBJECT_LOADER_VERBOSE", nullptr};
    ScopedEnv noParams{"OBJECT_LOADER_PARAMETERS", nullptr};
    RecordingClient client;
    ScratchDir dir;
};

// The fields are id, bytes per addressable unit, address increment, address bits and name. The ids
// 10 to 12 differ from the array indexes 0 to 2, so code that mixes up the two fails the tests.
const ObjectLoaderMemorySpace kSpaces[] = {
    {10, 4, 1, 64, "code"},
    {11, 1, 1, 32, "data"},
    {12, 1, 1, 16, "notes16"},
};
// The number after the pattern is an index into kSpaces, not an id, and the last field set to 1
// means ignore the section. "*.io" thus leads to index 2, the space with id 12.
const ObjectLoaderSectionMapping kMappings[] = {
    {".text*", 0, 0},
    {".drop?", 0, 1},
    {"*.io", 2, 0},
};
// The last field is the index of the default space, here 1, which is "data" with id 11.
const ObjectLoaderMemoryConfig kConfig = {3, kSpaces, 3, kMappings, 1};

} // namespace

TEST_F(ObjectLoaderCore, BuiltInConfigurationHasOneDefaultSpace)
{
    ObjectLoader loader(nullptr, &client);
    const ObjectLoaderMemorySpace* s = loader.findMemorySpaceById(0);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name, "default");
    EXPECT_EQ(s->mauBytes, 1u);
    EXPECT_EQ(s->mauAddressIncrement, 1u);
    EXPECT_EQ(s->addressBits, 64u);
    EXPECT_EQ(loader.findMemorySpaceById(1), nullptr);
    // A width of 64 bits is the edge case of a mask computation, because shifting a 64-bit value
    // by 64 is undefined in C++.
    EXPECT_EQ(loader.getAddressMask(), ~uint64_t(0));
    EXPECT_EQ(loader.getRawInterfaceVersion(), 4u);
    // This is the name reported before a put call has named a section.
    EXPECT_EQ(loader.getCurrentSectionName(), "(error)");
    EXPECT_FALSE(loader.getPutPacketChunks());
    EXPECT_EQ(loader.getVerbose(), 0u);
}

TEST_F(ObjectLoaderCore, RegistryOrderAndNames)
{
    ObjectLoader loader(nullptr, &client);
    for (const char* n : {"S-Record", "Intel-Hex", "Verilog-Hex", "Delvar 'in'-file"}) {
        ObjectLoaderFormatSpecificLoader* l = loader.findFormatSpecificLoader(n);
        ASSERT_NE(l, nullptr) << n;
        // Registration has to link the format loader back to the loader it was registered with.
        EXPECT_EQ(l->getObjectLoader(), &loader);
    }
    // A hidden format is still found by its name; it is just left out of the supported formats
    // listed when a file is not recognized.
    EXPECT_TRUE(loader.findFormatSpecificLoader("Delvar 'in'-file")->isHiddenFormat());
    EXPECT_FALSE(loader.findFormatSpecificLoader("Verilog-Hex")->isHiddenFormat());
    EXPECT_EQ(loader.findFormatSpecificLoader("nope"), nullptr);
}

// The decisions are tried in order: an explicit mapping, then a space with the section's own name,
// then the default space if flag 0x2 (the alloc bit) is set, and otherwise the section is dropped.
// The calls go through these cases, and the trace text proves which rule decided.
TEST_F(ObjectLoaderCore, SectionMappingDecisionsAndTraces)
{
    ObjectLoader loader(&kConfig, &client);
    loader.setVerbose(OBJECT_LOADER_VERBOSE_GENERAL);
    std::string out = captureStdout([&] {
        EXPECT_EQ(loader.findMemorySpaceForSection(".text.start", 0)->id, 10u);
        // The alloc bit is set here, yet the explicit ignore entry wins over it.
        EXPECT_EQ(loader.findMemorySpaceForSection(".drop1", 0x2), nullptr);
        EXPECT_EQ(loader.findMemorySpaceForSection("port.io", 0)->id, 12u);
        // No flag is set, so the equal name alone is enough to load the section.
        EXPECT_EQ(loader.findMemorySpaceForSection("data", 0)->id, 11u);
        EXPECT_EQ(loader.findMemorySpaceForSection(".bss", 0x2)->id, 11u);
        EXPECT_EQ(loader.findMemorySpaceForSection(".comment", 0), nullptr);
        // A null name is dropped even with the alloc bit and leaves no line in the trace.
        EXPECT_EQ(loader.findMemorySpaceForSection(nullptr, 0x2), nullptr);
        // cached: the second call prints nothing and keeps the first decision
        EXPECT_EQ(loader.findMemorySpaceForSection(".comment", 0x2), nullptr);
    });
    EXPECT_EQ(out,
              "ObjectLoader: explicitly loading section '.text.start' into address space 'code' (due to memory.conf)\n"
              "ObjectLoader: explicitly ignoring section '.drop1' (due to memory.conf)\n"
              "ObjectLoader: explicitly loading section 'port.io' into address space 'notes16' (due to memory.conf)\n"
              "ObjectLoader: implicitly loading section 'data' into address space 'data' (since name of section == "
              "name of address space)\n"
              "ObjectLoader: implicitly loading section '.bss' into default address space 'data' (because alloc bit "
              "is set)\n"
              "ObjectLoader: implicitly ignoring data and symbols from section '.comment' (since alloc bit not set "
              "and since it is not explicitly loaded)\n");
}

// The constructor checks the configuration, so a bad one fails before a file is touched.
TEST_F(ObjectLoaderCore, BrokenConfigurationIsRefused)
{
    const ObjectLoaderMemorySpace zeroMau[] = {{0, 0, 1, 64, "z"}};
    const ObjectLoaderMemoryConfig c1 = {1, zeroMau, 0, nullptr, 0};
    EXPECT_EQ(errorOf([&] { ObjectLoader l(&c1, &client); }), "ObjectLoader: address space 'z' has mauBytes 0");
    // With one space the sole valid index is 0, so a default index of 1 is just past the end.
    const ObjectLoaderMemoryConfig c2 = {1, kSpaces, 0, nullptr, 1};
    EXPECT_EQ(errorOf([&] { ObjectLoader l(&c2, &client); }), "ObjectLoader: default address space index out of range");
    // The default index 0 is out of range as well when there are no spaces, but the missing spaces
    // are what gets reported.
    const ObjectLoaderMemoryConfig c3 = {0, kSpaces, 0, nullptr, 0};
    EXPECT_EQ(errorOf([&] { ObjectLoader l(&c3, &client); }),
              "ObjectLoader: memory configuration has no address spaces");
    const ObjectLoaderSectionMapping bad[] = {{"x", 7, 0}};
    const ObjectLoaderMemoryConfig c4 = {1, kSpaces, 1, bad, 0};
    EXPECT_EQ(errorOf([&] { ObjectLoader l(&c4, &client); }),
              "ObjectLoader: section mapping 'x' names an address space index out of range");
}

TEST_F(ObjectLoaderCore, PacketsOfMauBytesDropTheTail)
{
    ObjectLoader loader(&kConfig, &client);
    uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // ".text" maps to "code", whose unit is 4 bytes. Ten bytes make two packets, and bytes 8 and 9
    // are not delivered. The address grows by the increment of 1 per unit, not by 4, so the second
    // packet is at 0x101.
    loader.putRawData(".text", 0x100, 10, data, 0, 1);
    ASSERT_EQ(client.packets.size(), 2u);
    EXPECT_EQ(client.packets[0].address, 0x100u);
    EXPECT_EQ(client.packets[0].bytes, bytes({0, 1, 2, 3}));
    EXPECT_EQ(client.packets[1].address, 0x101u);
    EXPECT_EQ(client.packets[1].bytes, bytes({4, 5, 6, 7}));
    EXPECT_EQ(client.packets[1].space, 10u);
    EXPECT_EQ(loader.getCurrentSectionName(), ".text");
    client.packets.clear();
    // Three bytes don't fill one unit, so there is no packet at all.
    loader.putRawData(".text", 0x200, 3, data, 0, 1);
    EXPECT_TRUE(client.packets.empty());
}

TEST_F(ObjectLoaderCore, AddressesAreMaskedToTheSpace)
{
    ObjectLoader loader(&kConfig, &client);
    uint8_t b = 0xAB;
    // The space "data" has 32 address bits, so bit 32 is cut off and 0x100001000 becomes 0x1000.
    loader.putRawData("data", 0x100001000ull, 1, &b, 0, 1);
    ASSERT_EQ(client.packets.size(), 1u);
    EXPECT_EQ(client.packets[0].address, 0x1000u);
    // the start address is masked with the default space (32 bits here)
    loader.putProgramExecutionStartAddress(0x100002000ull);
    EXPECT_EQ(client.starts, std::vector<uint64_t>{0x2000u});
    // "port.io" maps to the 16-bit space, which keeps 0x3456 of 0x123456.
    loader.putSourceReference(0x123456, "port.io", "a.c", 7);
    ASSERT_EQ(client.refs.size(), 1u);
    EXPECT_EQ(client.refs[0].space, 12u);
    EXPECT_EQ(client.refs[0].address, 0x3456u);
    EXPECT_EQ(client.refs[0].file, "a.c");
}

TEST_F(ObjectLoaderCore, ChunkedPacketsOfOneGibibyte)
{
    ObjectLoader loader(nullptr, &client);
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
    EXPECT_TRUE(loader.getPutPacketChunks());
    // One byte more than a full chunk, so the split into 0x40000000 bytes and a rest of 1 byte
    // shows.
    const size_t size = 0x40000001;
    // Untouched anonymous pages: the client records only lengths.
    void* mem = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    loader.putRawData(".data", 0x1000, size, static_cast<const uint8_t*>(mem), 0x2, 1);
    ::munmap(mem, size);
    // The client copies the data of the second packet but not of the first, which is above its
    // limit of 1 MiB.
    ASSERT_EQ(client.lengths.size(), 2u);
    EXPECT_EQ(client.lengths[0], 0x40000000u);
    EXPECT_EQ(client.lengths[1], 1u);
    EXPECT_EQ(client.packets[1].address, 0x1000u + 0x40000000u);
}

TEST_F(ObjectLoaderCore, SymbolsFollowTheirSection)
{
    ObjectLoader loader(nullptr, &client);
    // A symbol call carries no section flags, so neither ".debug_info" nor "notes" gets an address
    // space by the alloc rule. The debug symbol is dropped, while the one in "notes" is still
    // delivered, in space 0.
    loader.putSymbol("dbg", 0x10, 0, ".debug_info", 1, 2);
    loader.putSymbol("note", 0x20, 4, "notes", 1, 2);
    // An empty or null section name marks a symbol that belongs to no section: it is delivered
    // with the space id 0x7FFFFFFF and its address unchanged.
    loader.putSymbol("abs", 0x123456789ull, 0, "", 0, 0);
    loader.putSymbol("nul", 0x5, 0, nullptr, 0, 0);
    ASSERT_EQ(client.symbols.size(), 3u);
    EXPECT_EQ(client.symbols[0].name, "note");
    EXPECT_EQ(client.symbols[0].space, 0u);
    EXPECT_EQ(client.symbols[0].size, 4u);
    EXPECT_EQ(client.symbols[1].space, 0x7FFFFFFFu);
    EXPECT_EQ(client.symbols[1].address, 0x123456789ull);
    EXPECT_EQ(client.symbols[2].space, 0x7FFFFFFFu);

    // A section resolved by a symbol first stays dropped for its data.
    uint8_t b = 1;
    // Flag 0x2 would normally load this into the default space. The decision cached by putSymbol,
    // made without flags, wins, so the order of symbol and data calls matters within one file.
    loader.putRawData("notes", 0x20, 1, &b, 0x2, 1);
    EXPECT_TRUE(client.packets.empty());
}

TEST_F(ObjectLoaderCore, SymbolAddressMaskedInNamedSpace)
{
    ObjectLoader loader(&kConfig, &client);
    // The section is named like the space, which selects it without a mapping; its 16 bits reduce
    // 0x1FFFF to 0xFFFF.
    loader.putSymbol("x", 0x1FFFF, 0, "notes16", 0, 0);
    ASSERT_EQ(client.symbols.size(), 1u);
    EXPECT_EQ(client.symbols[0].space, 12u);
    EXPECT_EQ(client.symbols[0].address, 0xFFFFu);
}

TEST_F(ObjectLoaderCore, SpecificObjectInfoPassesThrough)
{
    ObjectLoader loader(nullptr, &client);
    int any = 0;
    // With no section name the information goes to space 0. The pointer is passed on as it is, so
    // the client must see the same address.
    loader.putSpecificObjectInfo("ELF:machine", nullptr, "x", 62, &any);
    ASSERT_EQ(client.infos.size(), 1u);
    EXPECT_EQ(client.infos[0].space, 0u);
    EXPECT_EQ(client.infos[0].key, "ELF:machine");
    EXPECT_EQ(client.infos[0].str, "x");
    EXPECT_EQ(client.infos[0].num, 62u);
    EXPECT_EQ(client.infos[0].any, &any);
}

// A loader without a client has to accept each kind of delivery without a crash, and it still
// keeps track of the current section name.
TEST_F(ObjectLoaderCore, NullClientSkipsDeliveries)
{
    ObjectLoader loader(nullptr, nullptr);
    uint8_t b = 1;
    loader.putRawData(".data", 0, 1, &b, 0x2, 1);
    loader.putSymbol("s", 0, 0, ".data", 0, 0);
    loader.putProgramExecutionStartAddress(1);
    loader.putSourceReference(0, ".data", "f", 1);
    loader.putSpecificObjectInfo("k", ".data", "v", 0, nullptr);
    EXPECT_EQ(loader.getCurrentSectionName(), ".data");
}

TEST_F(ObjectLoaderCore, UnknownFormatListsVisibleLoaders)
{
    std::string path = dir.write("junk.bin", "\x01\x02\x03 this is no image\n");
    ObjectLoader loader(nullptr, &client);
    // The explicit error type makes errorOf catch just this exception; a different error would
    // escape and fail the test.
    EXPECT_EQ(errorOf<ObjectLoaderErrorFormatNotRecognized>([&] { loader.loadFile(path); }),
              path + ": file format not recognized (supported formats are: 'ELF, S-Record, Intel-Hex, Verilog-Hex')");
    // The format loaders that were tried must not have delivered anything before they refused the
    // file.
    EXPECT_TRUE(client.empty());
}

TEST_F(ObjectLoaderCore, MissingFifoAndDirectoryAreRefused)
{
    ObjectLoader loader(nullptr, &client);
    std::string missing = dir.file("missing.hex");
    loader.setVerbose(OBJECT_LOADER_VERBOSE_GENERAL);
    std::string out = captureStdout([&] {
        EXPECT_EQ(errorOf<ObjectLoaderErrorCouldNotOpenFile>([&] { loader.loadFile(missing); }),
                  "Could not open file '" + missing + "'");
    });
    // The trace line comes before the attempt to open, so it is printed even for a file that does
    // not exist.
    EXPECT_EQ(out, "ObjectLoader: loading file '" + missing + "'\n");
    loader.setVerbose(0);

    std::string fifo = dir.file("pipe.hex");
    // Opening a FIFO for reading normally blocks until a writer appears. The file type therefore
    // has to be checked without such an open, or this test would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(errorOf<ObjectLoaderErrorCouldNotOpenFile>([&] { loader.loadFile(fifo); }),
              "Could not open file '" + fifo + "': not a regular file");
    EXPECT_EQ(errorOf<ObjectLoaderErrorCouldNotOpenFile>([&] { loader.loadFile(dir.path()); }),
              "Could not open file '" + dir.path() + "': not a regular file");
    EXPECT_EQ(errorOf<ObjectLoaderErrorCouldNotOpenFile>([&] { loader.loadFile("/dev/null"); }),
              "Could not open file '/dev/null': not a regular file");
}

TEST_F(ObjectLoaderCore, EnvironmentParametersAreAppliedAtEveryLoad)
{
    // A record with one data byte, 0x11, at address 0. The checksum 0xEE brings the sum to 0x100
    // (0x01 + 0x11 + 0xEE), so its low byte is zero.
    std::string path = dir.write("a.hex", ":0100000011EE\n");
    ObjectLoader loader(nullptr, &client);
    {
        // Both ';' and ':' separate entries. They are applied from left to right, so the second
        // putPacketChunks wins, and "foo" without '=' gets an empty value.
        ScopedEnv env("OBJECT_LOADER_PARAMETERS", "putPacketChunks=1;putPacketChunks=0:foo");
        loader.setVerbose(OBJECT_LOADER_VERBOSE_GENERAL);
        std::string out;
        // A bad parameter is reported on the error stream but doesn't stop the load: the packet
        // still arrives below.
        std::string err = captureStderr([&] { out = captureStdout([&] { loader.loadFile(path); }); });
        EXPECT_EQ(err,
                  "Error setting parameter from environment variable OBJECT_LOADER_PARAMETERS:\n"
                  "ObjectLoader::setLoaderParameter: unknown loader parameter 'foo'!\n");
        EXPECT_NE(out.find("ObjectLoader::setLoaderParameter(\"ObjectLoader\",\"putPacketChunks\",\"1\");\n"
                           "ObjectLoader::setLoaderParameter(\"ObjectLoader\",\"putPacketChunks\",\"0\");\n"
                           "ObjectLoader::setLoaderParameter(\"ObjectLoader\",\"foo\",\"\");\n"),
                  std::string::npos)
            << out;
        // The '-' of the format name becomes '_' in the variable name, since shells don't accept a
        // '-' there.
        EXPECT_NE(out.find("Not found params in env-var OBJECT_LOADER_PARAMETERS_Intel_Hex\n"), std::string::npos);
        EXPECT_FALSE(loader.getPutPacketChunks());
        EXPECT_EQ(client.packets.size(), 1u);
    }
    // The variable wins over a value set by the program.
    ScopedEnv env("OBJECT_LOADER_PARAMETERS", "putPacketChunks=0x10");
    loader.setVerbose(0);
    // This value lasts only until loadFile reads the variable again. The same loader object has
    // already loaded with other parameters, which shows that the environment is not cached.
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "0");
    loader.loadFile(path);
    EXPECT_TRUE(loader.getPutPacketChunks());
}

TEST_F(ObjectLoaderCore, PerLoaderVariableReachesFormatLoader)
{
    // The valid parameter comes first and the unknown one after it, and the error text below names
    // just the second. The first was thus accepted by the S-Record loader.
    ScopedEnv env("OBJECT_LOADER_PARAMETERS_S_Record", "newSectionOnS0=0;bogus=1");
    std::string path = dir.write("a.srec", "S00600004844521B\nS1040000AA51\n");
    ObjectLoader loader(nullptr, &client);
    std::string err = captureStderr([&] { loader.loadFile(path); });
    EXPECT_EQ(err,
              "Error setting parameter from environment variable OBJECT_LOADER_PARAMETERS_S_Record:\n"
              "format specific loader 'S-Record': unknown loader parameter 'bogus'\n");
    auto* srec = loader.findFormatSpecificLoader("S-Record");
    ASSERT_NE(srec, nullptr);
    // With newSectionOnS0 set to 0, the S0 header record does not start a section of its own, so
    // the data stays in "default".
    EXPECT_EQ(loader.getCurrentSectionName(), "default");
}

TEST_F(ObjectLoaderCore, SetLoaderParameterErrors)
{
    ObjectLoader loader(nullptr, &client);
    EXPECT_EQ(errorOf([&] { loader.setLoaderParameter("ObjectLoader", "x", "1"); }),
              "ObjectLoader::setLoaderParameter: unknown loader parameter 'x'!");
    EXPECT_EQ(errorOf([&] { loader.setLoaderParameter("COFFEE", "x", "1"); }), "unknown loader 'COFFEE'");
    // These loaders have no parameters, so the message refuses the loader's whole use of them and
    // does not name "x".
    for (const char* name : {"Intel-Hex", "Verilog-Hex", "Delvar 'in'-file"})
        EXPECT_EQ(errorOf([&] { loader.setLoaderParameter(name, "x", "1"); }),
                  std::string("loader '") + name + "': loader does not accept parameters");
    // The value is read as a number and a nonzero one switches chunking on, so "010" is true and
    // "0x0" is false.
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "010");
    EXPECT_TRUE(loader.getPutPacketChunks());
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "0x0");
    EXPECT_FALSE(loader.getPutPacketChunks());
}

TEST_F(ObjectLoaderCore, VerboseFromEnvironment)
{
    {
        // Set but empty means all trace bits on, unlike an unset variable, which leaves them all
        // off.
        ScopedEnv env("OBJECT_LOADER_VERBOSE", "");
        EXPECT_EQ(ObjectLoader(nullptr, nullptr).getVerbose(), 0xFFFFFFFFu);
    }
    {
        ScopedEnv env("OBJECT_LOADER_VERBOSE", "0x10");
        ObjectLoader loader(nullptr, nullptr);
        EXPECT_EQ(loader.getVerbose(), 0x10u);
        uint8_t d[2] = {1, 2};
        std::string out = captureStdout([&] {
            loader.putRawData(".data", 0x40, 2, d, 0x2, 1);
            // Bit 0x10 covers putRawData alone, so this call prints nothing.
            loader.putSymbol("s", 0, 0, ".data", 0, 0);
            // A call with no section, no data and size 0 leaves no trace line either.
            loader.putRawData(nullptr, 0, 0, nullptr, 0, 0);
        });
        EXPECT_EQ(out, "ObjectLoader::putRawData(sectionName=.data, baseAddress=0x00000040, size=0x00000002, ...);\n");
    }
    // A leading zero means octal, so "010" is 8 and not 10.
    ScopedEnv env("OBJECT_LOADER_VERBOSE", "010");
    EXPECT_EQ(ObjectLoader(nullptr, nullptr).getVerbose(), 8u);
}

TEST_F(ObjectLoaderCore, PutTraces)
{
    ObjectLoader loader(nullptr, &client);
    // Bit 0x10 is left out, so the expected text has the putPacket line but none for putRawData
    // itself.
    loader.setVerbose(0x2 | 0x4 | 0x8 | 0x20 | 0x100);
    // Two bytes more than the 16 a trace line shows, which brings out the "..." marks. The zero
    // byte checks that unprintable data appears as '.' in the text part.
    uint8_t d[18] = {'A', 'B', 0, 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q'};
    // Without chunks the default space, with its unit of one byte, would give 18 packets and as
    // many lines. With chunks there is one packet, and its mauBytes is the whole size, 0x12.
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
    std::string out = captureStdout([&] {
        loader.putRawData(".data", 0x10, 18, d, 0x2, 1);
        loader.putSymbol("main", 0x1000, 0x20, ".text", 1, 2);
        loader.putSourceReference(0x1000, ".text", "m.c", 3);
        loader.putProgramExecutionStartAddress(0x1000);
        // Null strings have to be printed as "(NULL)" and not passed to %s. "(nil)" is how glibc
        // prints a null pointer.
        loader.putSpecificObjectInfo("k", nullptr, nullptr, 5, nullptr);
    });
    EXPECT_EQ(out,
              "ObjectLoader: putPacket(id=0, address=00000010, data=41 42 00 43  44 45 46 47  48 49 4A 4B  4C 4D 4E 4F "
              "... :AB.CDEFGHIJKLMNO ..., mauBytes=00000012, flags=2, type=1);\n"
              "ObjectLoader::putSymbol(symbolName='main'                          , address=0x00001000, "
              "size=00000020, sectionName='.text', binding=0x1, type=0x2);\n"
              "ObjectLoader::putSourceReference(address=0x00001000, sectionName=.text, fileName=m.c, "
              "lineNumber=3);\n"
              "ObjectLoader::putProgramExecutionStartAddress(address=0x00001000);\n"
              "ObjectLoader::putSpecificObjectInfo(key=k, sectionName=(NULL), strValue='(NULL)', "
              "numValue=0x00000005, anyValue=(nil));\n");
}

TEST_F(ObjectLoaderCore, HexDumpShowsAtMost256Bytes)
{
    ObjectLoader loader(nullptr, nullptr);
    loader.setVerbose(OBJECT_LOADER_VERBOSE_HEX_DUMP);
    // 300 bytes are more than the dump shows: 16 lines of 16 bytes cover 256, and one closing line
    // gives the last address, 0x1000 + 300 - 1 = 0x112B. That makes 17 lines.
    std::vector<uint8_t> d(300, 0x41);
    std::string out = captureStdout([&] { loader.putRawData(".data", 0x1000, d.size(), d.data(), 0x2, 1); });
    std::vector<std::string> lines;
    std::istringstream ss(out);
    for (std::string l; std::getline(ss, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[0],
              "ObjectLoader: 0000000000001000: 41 41 41 41  41 41 41 41  41 41 41 41  41 41 41 41 "
              ":AAAAAAAAAAAAAAAA");
    EXPECT_EQ(lines[15].substr(0, 32), "ObjectLoader: 00000000000010F0: ");
    EXPECT_EQ(lines[16], "ObjectLoader: 0000000000001100: ... (up to including 000000000000112B)");
    const uint8_t three[3] = {0x7F, 'a', 0x0A};
    // 0x7F and 0x0A are not printable, so the text part shows dots for them.
    EXPECT_EQ(ObjectLoader::hexLine(three, 3), "7F 61 0A :.a.");
}

TEST_F(ObjectLoaderCore, ErrorsOfFormatLoadersAreWrapped)
{
    std::string path = dir.write("x.img", "abc\n");
    ObjectLoader loader(nullptr, &client);
    auto* broken = new ScriptedLoader(
        "Broken", [](FileInterface&, ObjectLoaderRawInterface&) { throw ObjectLoaderError("bad thing", 3); });
    loader.registerObjectLoaderFormatSpecificLoader(broken, true, false);
    EXPECT_EQ(errorOf([&] { loader.loadFile(path); }),
              path + ": error while loading 'Broken' file: bad thing (line 3)");

    ObjectLoader loader2(nullptr, &client);
    // throwOpenError takes its text from errno, so errno must be set directly before the call. The
    // resulting error keeps its own type and the "Could not open file" form instead of the "error
    // while loading" wrapper.
    ScriptedLoader opener("Opener", [](FileInterface&, ObjectLoaderRawInterface&) {
        errno = ENOENT;
        ObjectLoader::throwOpenError("open");
    });
    // The loader object is on the stack, so loader2 must not delete it; hence the false.
    loader2.registerObjectLoaderFormatSpecificLoader(&opener, false, false);
    EXPECT_EQ(errorOf<ObjectLoaderErrorCouldNotOpenFile>([&] { loader2.loadFile(path); }),
              "Could not open file '" + path + "': open: No such file or directory");
    errno = EIO;
    EXPECT_EQ(errorOf([] { ObjectLoader::throwOpenError("fread error"); }), "fread error: Input/output error");
}

TEST_F(ObjectLoaderCore, EveryLoaderStartsAtTheFirstByteAndSeesVerboseBit7)
{
    std::string path = dir.write("x.img", "0123456789");
    ObjectLoader loader(nullptr, &client);
    std::string seen;
    auto* first = new ScriptedLoader("First", [&](FileInterface& f, ObjectLoaderRawInterface&) {
        char b[4];
        fileRead(b, 1, 4, f);
        // This exception type is the one that passes the file on to the next format loader.
        // Another ObjectLoaderError ends the load, as with "Broken" above.
        throw ObjectLoaderErrorFormatNotRecognized("no");
    });
    auto* second = new ScriptedLoader("Second", [&](FileInterface& f, ObjectLoaderRawInterface&) {
        char b[3] = {};
        // Two bytes are read into three zeroed ones, so the text is terminated. Without a rewind
        // after the first loader's read of four bytes, this would give "45".
        fileRead(b, 1, 2, f);
        seen = b;
    });
    loader.registerObjectLoaderFormatSpecificLoader(second, true, false);
    // Registered last but tried first. If "Second" ran before it, that loader would take the file
    // and the call count checked below would stay 0.
    loader.registerObjectLoaderFormatSpecificLoader(first, true, false);
    loader.setVerbose(OBJECT_LOADER_VERBOSE_FORMAT_LOADER);
    loader.loadFile(path);
    EXPECT_EQ(seen, "01");
    EXPECT_TRUE(second->lastVerbose);
    EXPECT_EQ(first->calls, 1);
}

TEST_F(ObjectLoaderCore, SectionCacheIsClearedBetweenFiles)
{
    std::string path = dir.write("x.img", "x");
    ObjectLoader loader(nullptr, &client);
    int round = 0;
    auto* l = new ScriptedLoader("Probe", [&](FileInterface&, ObjectLoaderRawInterface& raw) {
        uint8_t b = 0x5A;
        // Only the first load sends the symbol, which resolves ".sec" without flags and so drops
        // its data. In the second load the data call comes first and its alloc bit decides; a
        // cache kept from the first file would drop the byte again.
        if (round++ == 0)
            raw.putSymbol("s", 0, 0, ".sec", 0, 0); // resolves .sec as dropped
        raw.putRawData(".sec", 0x10, 1, &b, 0x2, 1);
    });
    loader.registerObjectLoaderFormatSpecificLoader(l, true, false);
    loader.loadFile(path);
    EXPECT_TRUE(client.packets.empty());
    loader.loadFile(path);
    EXPECT_EQ(client.packets.size(), 1u);
}

TEST_F(ObjectLoaderCore, UnmappedSectionWarning)
{
    std::string path = dir.write("x.img", "x");
    ObjectLoader loader(nullptr, &client);
    auto* l = new ScriptedLoader("Probe", [&](FileInterface&, ObjectLoaderRawInterface&) {
        loader.addUnmappedSection(".zeta");
        loader.addUnmappedSection(".alpha");
        // The repeated name appears once in the warning, and the list keeps the order of first
        // mention instead of sorting. The sample line for memory.conf uses the last name listed,
        // ".alpha".
        loader.addUnmappedSection(".zeta");
    });
    loader.registerObjectLoaderFormatSpecificLoader(l, true, false);
    loader.setVerbose(OBJECT_LOADER_VERBOSE_UNMAPPED_SECTIONS);
    std::string out = captureStdout([&] { loader.loadFile(path); });
    EXPECT_EQ(out,
              "Warning: File " + path +
                  " contains the following sections which were not\n"
                  "         loaded because they were not mapped to any address space\n"
                  "         and have no flags/types which indicate that loading them is useful:\n"
                  "         .zeta, .alpha\n"
                  "         In order to load a section into an address space please specify\n"
                  "         the name of the address space it should be mapped into.\n"
                  "         E.g. add the following line to memory.conf for section '.alpha' and recompile "
                  "the simulator:\n"
                  "             section \".alpha\" { address_space = \"<my-address-space-name>\"; };\n");
}

TEST(ObjectLoaderHelpers, ParseBoolValue)
{
    for (const char* t : {"1", "t", "T", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON", "true", "True", "TRUE"})
        EXPECT_TRUE(parseBoolValue(t)) << t;
    // The match is exact: mixed case such as "yES", a leading space or a number other than 1 is
    // false. The putPacketChunks parameter follows a different rule, since it takes "0x10" as
    // true.
    for (const char* f : {"0", "no", "off", "false", "", "yES", "2", " true"})
        EXPECT_FALSE(parseBoolValue(f)) << f;
}

TEST(ObjectLoaderHelpers, ErrorLineSuffix)
{
    EXPECT_STREQ(ObjectLoaderError("m").what(), "m");
    EXPECT_STREQ(ObjectLoaderError("m", 0).what(), "m (line 0)");
    EXPECT_STREQ(ObjectLoaderErrorFormatNotRecognized("m", 12).what(), "m (line 12)");
}

TEST(ObjectLoaderHelpers, SectionPatternMatch)
{
    // A pattern must match the whole text. Inside brackets, a ']' right after '[' or '[!' and a
    // '-' before the closing bracket are plain characters. The reversed range "[c-a]" still
    // matches its first end "c" but not "b" in between. In the source, "a\\*b" is the pattern
    // a\*b, whose star is literal.
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"*", "a.b/c", true},
        {"?", "", false},
        {"cpu*", "cpu", true},
        {"cpu*", "cpu.core", true},
        {"*.core?", "a.core1", true},
        {"*.core?", "a.core", false},
        {"[a-c]x", "bx", true},
        {"[!a-c]x", "dx", true},
        {"[!a-c]x", "ax", false},
        {"[]a]", "]", true},
        {"[]a]", "a", true},
        {"[a-]", "-", true},
        {"[a-]", "a", true},
        {"[!]]", "x", true},
        {"[!]]", "]", false},
        {"[c-a]", "c", true},
        {"[c-a]", "b", false},
        {"a\\*b", "a*b", true},
        {"a\\*b", "axb", false},
        {".text*", ".text.hot", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GlobStyleMatch(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
    EXPECT_EQ(errorOf<std::runtime_error>([] { GlobStyleMatch("[ab", "a"); }),
              "In GlobStyleMatch(): Runaway ']' in pattern");
    // The unclosed bracket is noticed only when there is a character to compare with it, so with
    // an empty text the same pattern simply doesn't match.
    EXPECT_FALSE(GlobStyleMatch("[ab", ""));
    // Here the text is used up when the final backslash is reached, and the pattern is still
    // refused.
    EXPECT_EQ(errorOf<std::runtime_error>([] { GlobStyleMatch("ab\\", "ab"); }),
              "In GlobStyleMatch(): '' must not be last char in pattern.");
}

TEST(ObjectLoaderHelpers, FileReadHelpers)
{
    ScratchDir dir;
    // 15 bytes with a long line, an empty line and a last line without a newline; the checks below
    // walk through them in sequence.
    std::string path = dir.write("f.txt", "abcdef\nxy\n\nlast");
    RawFileInterface f(path.c_str());
    EXPECT_STREQ(f.getFileName(), path.c_str());
    char buf[5];
    // A size of 5 leaves room for four characters and the terminator. The rest of the line, "ef",
    // comes with the next call, and the newline is dropped.
    EXPECT_EQ(fileGets(buf, 5, f), buf);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(fileGets(buf, 5, f), buf);
    EXPECT_STREQ(buf, "ef");
    char untouched[2] = {'q', 'r'};
    // With a size of 1 nothing is written, not even a terminator, and nothing is consumed: the
    // next read still starts at "xy".
    EXPECT_EQ(fileGets(untouched, 1, f), untouched);
    EXPECT_EQ(untouched[0], 'q');
    std::string text = "pre:";
    // The line is appended to the string, so a caller that reuses one must clear it first.
    fileGetline(f, text);
    EXPECT_EQ(text, "pre:xy");
    EXPECT_EQ(fileGets(buf, 5, f), buf);
    // An empty line gives an empty string, not null. Null means the end of the file, so a caller's
    // loop must test the pointer and not the text.
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(fileGets(buf, 5, f), buf);
    EXPECT_STREQ(buf, "last");
    EXPECT_EQ(fileGets(buf, 5, f), nullptr);
    EXPECT_NE(fileEof(f), 0);
    fileRewind(f);
    EXPECT_EQ(fileTell(f), 0);
    EXPECT_EQ(fileSeek(f, 0, SEEK_END), 0);
    EXPECT_EQ(fileTell(f), 15);
    fileRewind(f);
    char all[32];
    // Unlike fread, the result counts bytes and not items: 4 * 2 is 8. The next call asks for 16
    // and gets the 7 that remain, which are not a whole number of items.
    EXPECT_EQ(fileRead(all, 4, 2, f), 8u);
    EXPECT_EQ(fileRead(all, 4, 4, f), 7u);
    EXPECT_EQ(errorOf<std::runtime_error>([&] { RawFileInterface g(dir.file("none").c_str()); }),
              "unable to open file");
}

// Large reads are split among threads: every byte must land where a plain
// read puts it, the position must end where a plain read leaves it, and a
// file that ends early must read as the part that exists.
TEST(ObjectLoaderHelpers, LargeReadsMatchPlainReads)
{
    ScratchDir dir;
    // The extra 12345 bytes keep the size from being a multiple of a large block, so the last
    // piece is a short one.
    const size_t fileSize = (size_t(40) << 20) + 12345;
    std::string bytes(fileSize, '\0');
    uint32_t x = 0x12345678;
    for (char& c : bytes) {
        // A fixed pseudo-random sequence, the same in each run, so a piece put at a wrong offset
        // shows as a difference; uniform data would hide it. The top byte is used because the low
        // bits of such a generator repeat after short periods.
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    const std::string path = dir.write("big.bin", bytes);
    struct Case {
        size_t offset, count;
    };
    const Case cases[] = {
        {0, fileSize}, // the whole file
        {4097, size_t(33) << 20}, // unaligned start, several threads
        {12, (size_t(16) << 20) - 1}, // just below two pieces
        {size_t(8) << 20, fileSize}, // runs past the end
        {fileSize - 100, size_t(20) << 20}, // almost nothing left
        {fileSize, size_t(17) << 20}, // at the end
    };
    for (const Case& c : cases) {
        RawFileInterface f(path.c_str());
        ASSERT_EQ(fileSeek(f, static_cast<int64_t>(c.offset), SEEK_SET), 0);
        // One byte more than requested, filled with a known value, catches a write past the
        // requested count.
        std::vector<char> got(c.count + 1, '\x5a');
        // No offset in the table exceeds fileSize, so the unsigned subtraction can't wrap. For the
        // last case it gives 0.
        const size_t expected = std::min(c.count, fileSize - c.offset);
        EXPECT_EQ(fileReadLarge(got.data(), c.count, f), expected) << c.offset << " " << c.count;
        EXPECT_EQ(std::memcmp(got.data(), bytes.data() + c.offset, expected), 0) << c.offset << " " << c.count;
        EXPECT_EQ(got[c.count], '\x5a') << "wrote past the buffer";
        EXPECT_EQ(fileTell(f), static_cast<int64_t>(c.offset + expected));
        // The end flag is set only by a read that comes up short. Reading exactly the whole file
        // in the first case leaves it clear, as fread does.
        EXPECT_EQ(fileEof(f) != 0, expected < c.count) << c.offset << " " << c.count;
        // the stream goes on from there
        char next = 0;
        // Holds for the second and third cases; the others end at the end of the file.
        if (c.offset + expected < fileSize) {
            EXPECT_EQ(fileRead(&next, 1, 1, f), 1u);
            EXPECT_EQ(next, bytes[c.offset + expected]);
        }
    }
}

namespace {
// A file whose reads fail without reaching the end.
class FailingFile : public FileInterface {
public:
    FailingFile() : FileInterface("failing.hex") {}
    int seek(int64_t, int) override { return 0; }
    int64_t tell() override { return 0; }
    int eof() override { return 0; }
    // Zero bytes together with an eof() of 0 means an error and not the end of the file, and errno
    // supplies the reason shown in the message.
    size_t read(void*, size_t) override
    {
        errno = EIO;
        return 0;
    }
    void rewind() override {}
};
} // namespace

TEST(ObjectLoaderHelpers, ReadErrorsEndTextLoadersInsteadOfSpinning)
{
    // This test has no fixture, so it clears the variable itself.
    ScopedEnv noParams("OBJECT_LOADER_PARAMETERS", nullptr);
    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    FailingFile f;
    // A loop that reads until eof() would not end on this file. The S-Record loader has to turn
    // the failed read into an error, which also stops the search through the formats that follow.
    EXPECT_EQ(errorOf([&] { loader.loadWithFormatLoaders(f); }),
              "failing.hex: error while loading 'S-Record' file: read: Input/output error");
}
