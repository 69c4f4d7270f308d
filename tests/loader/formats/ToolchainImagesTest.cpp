// Images made from a host-gcc executable by objcopy, nm, od and srec_cat load
// with exactly the bytes, addresses, entry point and symbols that binutils reports.
#include "loader/formats/ToolchainImage.h"

using namespace loadertest;

namespace {

class ToolchainImages : public ::testing::Test {
protected:
    ScopedEnv noVerbose{"OBJECT_LOADER_VERBOSE", nullptr};
    ScopedEnv noParams{"OBJECT_LOADER_PARAMETERS", nullptr};
    ScratchDir dir;

    std::string objcopy(const ToolchainImage& img, const std::string& args, const std::string& out)
    {
        std::string path = dir.file(out);
        std::string log;
        EXPECT_EQ(shell("objcopy " + args + " '" + img.elf + "' '" + path + "' 2>&1", &log), 0) << log;
        return path;
    }
};

struct ObjcopyCase {
    const char* name;
    uint64_t base;
    const char* args;
    const char* file;
    const char* format;
    const char* mustContain; // a record prefix proving the address form used
    const char* mustNotContain;
};

} // namespace

TEST_F(ToolchainImages, ObjcopyImagesLoadWithSectionBytesAndEntry)
{
    const ObjcopyCase cases[] = {
        {"ihex02", 0x20000, "-O ihex", "a.hex", "Intel-Hex", ":02000002", ":02000004"},
        {"ihex04", 0x1230000, "-O ihex", "b.hex", "Intel-Hex", ":02000004", ":02000002"},
        {"srec1", 0x1000, "-O srec", "c.srec", "S-Record", "S1", "S2"},
        {"srec2", 0x20000, "-O srec", "d.srec", "S-Record", "S2", "S3"},
        {"srec3", 0x1230000, "-O srec", "e.srec", "S-Record", "S3", "S2"},
        {"srec3f", 0x1000, "-O srec --srec-forceS3", "f.s19", "S-Record", "S3", "S1"},
    };
    for (const ObjcopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ToolchainImage img = buildImage(dir, c.name, c.base, false);
        ASSERT_FALSE(img.progbits.empty());
        std::string path = objcopy(img, c.args, c.file);
        std::string text = readFile(path);
        EXPECT_GT(countLinesStartingWith(text, c.mustContain), 0) << text;
        EXPECT_EQ(countLinesStartingWith(text, c.mustNotContain), 0) << text;
        RecordingClient client;
        std::string out;
        EXPECT_EQ(loadAndName(path, client, &out), c.format);
        EXPECT_EQ(client.image(), img.progbits);
        EXPECT_EQ(client.starts, std::vector<uint64_t>{img.entry});
        EXPECT_EQ(out.find("warning"), std::string::npos) << out;
    }
}

TEST_F(ToolchainImages, VerilogWidthsOnAlignedInputs)
{
    ToolchainImage img = buildImage(dir, "vlog", 0x20000, true);
    ASSERT_FALSE(img.progbits.empty());
    for (int width : {1, 2, 4, 8}) {
        SCOPED_TRACE(width);
        std::string path = objcopy(img, "-O verilog --verilog-data-width " + std::to_string(width),
                                   "w" + std::to_string(width) + ".v");
        RecordingClient client;
        EXPECT_EQ(loadAndName(path, client), "Verilog-Hex");
        EXPECT_EQ(client.image(), img.progbits);
        for (const Packet& p : client.packets) {
            EXPECT_EQ(p.bytes.size(), 1u); // default space: one byte per packet
            EXPECT_EQ(p.flags, 7u);
        }
        EXPECT_TRUE(client.starts.empty());
    }
}

TEST_F(ToolchainImages, VerilogShorterLastWordIsRefused)
{
    ToolchainImage img = buildImage(dir, "odd", 0x20000, false);
    struct Case {
        int width;
        const char* result;
    } cases[] = {
        // objcopy's "@" word addresses read as byte addresses by the 'in' loader
        {2, "Delvar 'in'-file"},
        {4, "Delvar 'in'-file"},
        {8, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        std::string path = objcopy(img, "-O verilog --verilog-data-width " + std::to_string(c.width),
                                   "odd" + std::to_string(c.width) + ".v");
        RecordingClient client;
        std::string out;
        std::string took = loadAndName(path, client, &out);
        EXPECT_NE(out.find("ObjectLoader: trying 'Verilog-Hex' loader ... \nObjectLoader: error: format not "
                           "recognized\n"),
                  std::string::npos);
        if (*c.result) {
            EXPECT_EQ(took, c.result);
        } else {
            EXPECT_EQ(took,
                      "error: " + path +
                          ": file format not recognized (supported formats are: 'ELF, S-Record, Intel-Hex, "
                          "Verilog-Hex')");
        }
        // Nothing of the refused Verilog reading reached the client.
        for (const Packet& p : client.packets)
            EXPECT_LT(p.address, 0x20000u);
    }
}

TEST_F(ToolchainImages, SymbolFileFromNm)
{
    ToolchainImage img = buildImage(dir, "syms", 0x20000, false);
    std::string nm;
    ASSERT_EQ(shell("nm --defined-only '" + img.elf + "'", &nm), 0);
    // "address type name" -> "address name"
    std::string sym;
    std::vector<std::pair<std::string, uint64_t>> expected;
    std::istringstream lines(nm);
    for (std::string l; std::getline(lines, l);) {
        size_t a = l.find(' ');
        ASSERT_TRUE(a != std::string::npos && l.size() > a + 3 && l[a + 2] == ' ') << l;
        std::string address = l.substr(0, a), name = l.substr(a + 3);
        sym += address + " " + name + "\n";
        expected.emplace_back(name, std::stoull(address, nullptr, 16));
    }
    ASSERT_GE(expected.size(), 4u);
    std::string path = dir.write("syms.sym", sym);
    RecordingClient client;
    EXPECT_EQ(loadAndName(path, client), "Delvar 'in'-file");
    EXPECT_TRUE(client.packets.empty()); // never read as Verilog hex first
    ASSERT_EQ(client.symbols.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(client.symbols[i].name, expected[i].first);
        EXPECT_EQ(client.symbols[i].address, expected[i].second);
        EXPECT_EQ(client.symbols[i].space, 0u);
        EXPECT_EQ(client.symbols[i].size, 0u);
    }
}

TEST_F(ToolchainImages, InFileFromOd)
{
    ToolchainImage img = buildImage(dir, "od", 0x20000, true);
    ASSERT_NO_FATAL_FAILURE(objcopy(img, "-O binary", "od.bin"));
    std::string binary = readFile(dir.file("od.bin"));
    ASSERT_EQ(binary.size() % 4, 0u);
    for (const char* type : {"x1", "x2", "x4"}) {
        SCOPED_TRACE(type);
        std::string od;
        ASSERT_EQ(shell(std::string("od -An -v -t") + type + " '" + dir.file("od.bin") + "'", &od), 0);
        std::ostringstream in;
        in << "; made from od -t" << type << "\n#start " << std::hex << img.entry << "\n@20000\n" << od;
        std::string path = dir.write(std::string("od_") + type + ".in", in.str());
        RecordingClient client;
        EXPECT_EQ(loadAndName(path, client), "Delvar 'in'-file");
        std::map<uint64_t, uint8_t> expected;
        for (size_t i = 0; i < binary.size(); ++i)
            expected[0x20000 + i] = static_cast<uint8_t>(binary[i]);
        EXPECT_EQ(client.image(), expected);
        EXPECT_EQ(client.starts, std::vector<uint64_t>{img.entry});
        // objcopy -O binary fills the gaps between sections with zeros
        for (const auto& [addr, byte] : img.progbits)
            EXPECT_EQ(expected[addr], byte);
    }
}

TEST_F(ToolchainImages, SrecCatCountRecordsAndChecksumWarning)
{
    ToolchainImage img = buildImage(dir, "cat", 0x20000, false);
    std::string plain = objcopy(img, "-O srec", "plain.srec");
    std::string counted = dir.file("counted.srec");
    std::string log;
    ASSERT_EQ(shell("srec_cat '" + plain + "' -o '" + counted + "' 2>&1", &log), 0) << log;
    std::string text = readFile(counted);
    ASSERT_EQ(countLinesStartingWith(text, "S5"), 1) << text;
    RecordingClient client;
    std::string out;
    EXPECT_EQ(loadAndName(counted, client, &out), "S-Record");
    EXPECT_EQ(out.find("warning"), std::string::npos) << out;
    EXPECT_EQ(client.image(), img.progbits);
    EXPECT_EQ(client.starts, std::vector<uint64_t>{img.entry});

    // Corrupt the first data byte of the first data record.
    std::istringstream lines(text);
    std::string corrupted;
    int lineNo = 0, badLine = 0;
    unsigned claimed = 0, actual = 0;
    for (std::string l; std::getline(lines, l);) {
        ++lineNo;
        if (!badLine && l.compare(0, 2, "S2") == 0) {
            badLine = lineNo;
            size_t pos = 4 + 6; // after type, count and a 3-byte address
            unsigned old = std::stoul(l.substr(pos, 2), nullptr, 16);
            unsigned now = old ^ 0x01;
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", now);
            l.replace(pos, 2, hex);
            claimed = std::stoul(l.substr(l.size() - 2), nullptr, 16);
            unsigned sum = 0;
            for (size_t i = 2; i + 2 < l.size(); i += 2)
                sum += std::stoul(l.substr(i, 2), nullptr, 16);
            actual = ~sum & 0xFF;
        }
        corrupted += l + "\n";
    }
    ASSERT_NE(badLine, 0);
    std::string bad = dir.write("bad.srec", corrupted);
    RecordingClient client2;
    EXPECT_EQ(loadAndName(bad, client2, &out), "S-Record");
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "%s:%d: warning: checksum error in S-Record (file claims 0x%02X while actual checksum is 0x%02X)\n",
                  bad.c_str(), badLine, claimed, actual);
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    EXPECT_EQ(client2.image().size(), img.progbits.size());
}
