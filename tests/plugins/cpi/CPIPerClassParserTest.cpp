// The CPI file parser: accepted line forms, values, and the messages of bad lines.
#include "plugins/cpi/CPIPerClassParser.h"

#include "foundation/env/KVEnvironmentVariables.h"
#include "plugins/cpi/CoreMapping.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace CPIPerClass;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

struct Outcome {
    int rc;
    std::string err;
};

Outcome parseLines(CPIPerClassParser& p, const std::vector<std::string>& lines)
{
    CaptureStderr();
    const int rc = p.ParseLines(lines, nullptr);
    return {rc, GetCapturedStderr()};
}

Outcome parseLines(const std::vector<std::string>& lines)
{
    CPIPerClassParser p;
    p.setFileName("t.cpi");
    return parseLines(p, lines);
}

class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/cpi-test-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string write(const std::string& name, const std::string& text) const
    {
        const std::string full = path_ + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream(full) << text;
        return full;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Restores WQLIB_HOME after a test that changes it.
class HomeGuard {
public:
    HomeGuard() { had_ = KVEnvironmentVariables::get_env_default("WQLIB_HOME", old_); }
    ~HomeGuard()
    {
        if (had_)
            ::setenv("WQLIB_HOME", old_.c_str(), 1);
        else
            KVEnvironmentVariables::unset_env("WQLIB_HOME");
    }

private:
    bool had_ = false;
    std::string old_;
};

const char* const kExample = "#Example CPI file\n"
                             "DefineCpuType ExampleCore ISets=H32, Quib\n"
                             "MapCpu top.cluster0.cpu0 ToCpuType=ExampleCore\n"
                             "Defaults ISet=H32 Cpi=1.0\n"
                             "Defaults ISet=Quib Cpi=1.2 CpuType=ExampleCore\n"
                             "DefineClass Load Mask=0xF0 Value=0x10 ISet=H32\n"
                             "DefineClass Store Mask=0xF0 Value=0x20 ISet=H32 ProhibitedMask=0xF ProhibitedValue=0x5\n"
                             "DefineMixIn Wide Mask=0x100 Value=0x100 Suffix=W\n"
                             "DefineGroup Memory ISet=H32 Classes=Load, Store Mix=Wide\n"
                             "DefineCpi Memory ISet=H32 Cpi=3\n"
                             "DefineCpi Memory_W ISet=H32 Cpi=4 CpuType=ExampleCore\n"
                             "Include FilePath=extra.cpi\n";

const char* const kExtra = "# included by the example\r\n"
                           "DefineClass Branch Mask=0xF0 Value=0x30 ISet=H32\r\n"
                           "DefineCpi Branch ISet=H32 Cpi=2.5\r\n";

} // namespace

TEST(CPIPerClassParser, ExampleFileLoadsWithItsInclude)
{
    TempDir dir;
    dir.write("extra.cpi", kExtra);
    const std::string main = dir.write("main.cpi", kExample);

    CPIPerClassParser parser;
    CaptureStderr();
    ASSERT_EQ(parser.ParseFile(main, nullptr), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    const InstClassDB& db = parser.database();

    struct Want {
        const char* name;
        uint32_t mask, value;
        PairList pairs;
    } classes[] = {{"Load", 0xF0, 0x10, {}},
                   {"Store", 0xF0, 0x20, {{0xF, 0x5}}},
                   {"Branch", 0xF0, 0x30, {}},
                   {"Load_W", 0x1F0, 0x110, {}},
                   {"Store_W", 0x1F0, 0x120, {{0xF, 0x5}}}};
    ASSERT_EQ(db.classes().size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        const ClassRecord& c = db.classes()[i];
        EXPECT_EQ(c.name, classes[i].name);
        EXPECT_EQ(c.mask, classes[i].mask) << c.name;
        EXPECT_EQ(c.value, classes[i].value) << c.name;
        EXPECT_EQ(c.prohibited, classes[i].pairs) << c.name;
        EXPECT_EQ(c.iset, 0u);
        EXPECT_EQ(c.cpuType, "*");
        EXPECT_EQ(c.instructionSize, 4u);
    }
    ASSERT_EQ(db.groups().size(), 2u);
    EXPECT_EQ(db.groups()[1].name, "Memory_W");
    EXPECT_EQ(db.groups()[1].classes, (std::vector<std::string>{"Load_W", "Store_W"}));
    EXPECT_TRUE(db.groups()[1].mixIns.empty());
    ASSERT_EQ(db.cpuMaps().size(), 1u);
    EXPECT_EQ(db.cpuMaps()[0].instancePattern, "top.cluster0.cpu0");

    CoreMapping mapping;
    CaptureStderr();
    ASSERT_TRUE(BuildCoreMapping(mapping, db));
    EXPECT_EQ(GetCapturedStderr(), "");
    CaptureStdout();
    std::string cpuType;
    ASSERT_TRUE(mapping.matchInstance("top.cluster0.cpu0", cpuType));
    EXPECT_EQ(GetCapturedStdout(),
              "CPIPerClassPlugin:top.cluster0.cpu0 matched top.cluster0.cpu0 (mapped to ExampleCore)\n");
    EXPECT_EQ(cpuType, "ExampleCore");

    HandlerImplementation core(&mapping.findProfile("ExampleCore"));
    HandlerImplementation other(&mapping.findProfile("SomethingElse"));
    EXPECT_EQ(other.profile(), &mapping.defaultProfile());
    struct Cpi {
        uint32_t op;
        int32_t code;
        double core, other;
    } cpis[] = {
        {0x10, 0, 3.0, 3.0}, // Load
        {0x110, 0, 4.0, 3.0}, // Load_W only for ExampleCore
        {0x2A, 0, 3.0, 3.0}, // Store
        {0x12A, 0, 4.0, 3.0}, // Store_W
        {0x25, 0, 1.0, 1.0}, // prohibited in Store: the H32 default
        {0x30, 0, 2.5, 2.5}, // Branch from extra.cpi
        {0x00, 0, 1.0, 1.0}, // no class
        {0x10, 1, 1.2, 1.0}, // Quib default
        {0x10, 3, 1.0, 1.0}, // QRX default
        {0x10, 4, 1.0, 1.0}, // H64 default
    };
    for (const Cpi& c : cpis) {
        EXPECT_DOUBLE_EQ(core.ComputeCpi(c.op, c.code), c.core) << std::hex << c.op << " " << c.code;
        EXPECT_DOUBLE_EQ(other.ComputeCpi(c.op, c.code), c.other) << std::hex << c.op << " " << c.code;
    }
}

TEST(CPIPerClassParser, BadLinesGiveTheirMessages)
{
    const std::string E = "ERROR [t.cpi, Line:1] ";
    const std::string F = "ERROR [t.cpi] ";
    auto lce = [&](const std::string& line) { return E + "\"" + line + "\" Line Contains Errors\n"; };
    auto quote = [&](const std::string& line, const std::string& msg) { return E + "\"" + line + "\" " + msg + "\n"; };
    struct Case {
        std::string line;
        std::string err;
    };
    const std::string cpiCount = "Should have attributes ISet and Cpi with optional attribute CpuType.";
    const std::string classCount = "Unknown attribute present. Accepts Mask, Value, ISet and optionally CpuType, "
                                   "ProhibitedMask and ProhibitedValue";
    const std::string pairs =
        "ProhibitedMask and ProhibitedValue attributes must be present as matched pairs if either are present.";
    std::vector<Case> cases = {
        {"Bogus line", ""},
        {"Set DefineClass X Mask=1 Value=1 ISet=H32", ""},
        {"MapCpu", E + "Missing CPU Instance Name property\n"},
        {"MapCpu   ", E + "Missing CPU Instance Name property\n"},
        {"MapCpu cpu0", E + "Missing CPU Instance Name property\n"},
        {"MapCpu a ToCpuType=X Y=1", quote("MapCpu a ToCpuType=X Y=1", "Should have attribute ToCpuType")},
        {"MapCpu a To=X", E + "Missing ToCpuType attribute\n"},
        {"MapCpu a ToCpuType=Nope",
         "Unknown Cpu Type: 'Nope' (Any user defined CPU Types must be defined before use)\n"},
        {"MapCpu a ToCpuType=*", "ERROR: Nonsense to MapCPU to * (any) CPU\n"},
        {"DefineCpi X ISet=H32 Cpi=1 # comment",
         E + "Syntax Error: Unexpected token\n" + quote("DefineCpi X ISet=H32 Cpi=1 # comment", cpiCount)},
        {"DefineCpi X ISet=H32 Cpi=1 #comment",
         quote("DefineCpi X ISet=H32 Cpi=1 #comment", "Unknown attribute present. Accepts ISet, Cpi and CpuType")},
        {"DefineCpi X ISet=H32 Cpi=0",
         quote("DefineCpi X ISet=H32 Cpi=0", "Cpi needs to be a positive non-zero number")},
        {"DefineCpi X ISet=H32 Cpi=-1",
         quote("DefineCpi X ISet=H32 Cpi=-1", "Cpi needs to be a positive non-zero number")},
        {"DefineCpi X ISet=H32 Cpi=fast",
         quote("DefineCpi X ISet=H32 Cpi=fast", "Cpi needs to be a positive non-zero number")},
        {"DefineCpi X ISet=H32 Cpi=inf",
         quote("DefineCpi X ISet=H32 Cpi=inf", "Cpi needs to be a positive non-zero number")},
        {"DefineCpi X ISet=H32 Cpi=nan",
         quote("DefineCpi X ISet=H32 Cpi=nan", "Cpi needs to be a positive non-zero number")},
        {"DefineCpi X ISet=H32 Cpi=0x1p3",
         quote("DefineCpi X ISet=H32 Cpi=0x1p3", "Cpi needs to be a positive non-zero number")},
        {"DefineCpi X ISet=H32 Cpi=1e999",
         quote("DefineCpi X ISet=H32 Cpi=1e999", "Cpi needs to be a positive non-zero number")},
        {"DefineCpi X ISet=H32 Cpi=\"2\"",
         quote("DefineCpi X ISet=H32 Cpi=\"2\"", "Cpi needs to be a positive non-zero number")},
        {"DefineCpi X Cpi=1 Foo=2", E + "Missing ISet attribute\n"},
        {"DefineCpi X ISet=H32 Cpu=1", E + "Missing Cpi attribute\n"},
        {"DefineCpi X ISet=H32 Cpi=1 Foo=2",
         quote("DefineCpi X ISet=H32 Cpi=1 Foo=2", "Unknown attribute present. Accepts ISet, Cpi and CpuType")},
        {"DefineCpi X ISet=H32", quote("DefineCpi X ISet=H32", cpiCount)},
        {"DefineCpi", E + "Missing Instruction Class Name property\n"},
        {"DefineCpi X ISet=H33 Cpi=1", "Unknown Instruction Set : 'H33'\n"},
        {"Defaults Cpi=1", quote("Defaults Cpi=1", cpiCount)},
        {"Defaults ISet=H32 Cpi=1 CpuType=Nope",
         "Unknown Cpu Type: 'Nope' (Any user defined CPU Types must be defined before use)\n"},
        {"DefineCpuType", E + "Missing CPU Type Name property\n"},
        {"DefineCpuType T", E + "Missing CPU Type Name property\n"},
        {"DefineCpuType T ISets=H32 Extra=1",
         quote("DefineCpuType T ISets=H32 Extra=1", "Should have attribute ISets")},
        {"DefineCpuType T Sets=H32", E + "Missing ISets attribute\n"},
        {"DefineCpuType T ISets=H32,", F + "Ill Formed Comma-separated list\n" + E + "Missing ISets attribute\n"},
        {"DefineCpuType T ISets=H32, bogus", "Unknown Instruction Set : 'bogus'\n"},
        {"DefineClass", E + "Missing Instruction Class Name property\n"},
        {"DefineClass Bad.Name Mask=1 Value=1 ISet=H32",
         E + "Invalid Instruction class name. Alphanumerical values only with '_ 'and '-' characters.\n"},
        {"DefineClass X Mask=zero Value=0 ISet=H32", E + "Missing Mask attribute\n"},
        {"DefineClass X Mask=0X0 Value=0 ISet=H32", E + "Missing Mask attribute\n"},
        {"DefineClass X Mask=4294967296 Value=0 ISet=H32", E + "Missing Mask attribute\n"},
        {"DefineClass X Mask=1 Valu=1 ISet=H32", E + "Missing Value attribute\n"},
        {"DefineClass X Mask=1 Value=1 Set=H32", E + "Missing ISet attribute\n"},
        {"DefineClass X Mask=0xF0 Value=0x10 ISet=H32 ProhibitedMask=0xF",
         quote("DefineClass X Mask=0xF0 Value=0x10 ISet=H32 ProhibitedMask=0xF", pairs)},
        {"DefineClass X Mask=0xF0 Value=0x10 ISet=H32 ProhibitedValue=0x1",
         quote("DefineClass X Mask=0xF0 Value=0x10 ISet=H32 ProhibitedValue=0x1", pairs)},
        {"DefineClass X Mask=0xF0 Value=0x10 ISet=H32 Extra=1",
         quote("DefineClass X Mask=0xF0 Value=0x10 ISet=H32 Extra=1", classCount)},
        {"DefineClass X Mask=0xF0 =3 Value=0x10 ISet=H32",
         E + "Syntax Error: '=' missing Left Hand Side\n" +
             quote("DefineClass X Mask=0xF0 =3 Value=0x10 ISet=H32", classCount)},
        {"DefineClass X Mask=1 Value=1 ISet=H32 \"Q=1",
         E + "Contains un-matched '\"'\n" + quote("DefineClass X Mask=1 Value=1 ISet=H32 \"Q=1", classCount)},
        {"DefineClass X Mask=1 Value=1 ISet=\"H32", E + "Contians un-matched '\"'\n" + E + "Missing ISet attribute\n"},
        {"DefineClass X Mask=0x0F Value=0x10 ISet=H32", "ERROR: The Value isn't masked by the Mask\n"},
        {"DefineClass X Mask=0xF0 Value=0x10 ISet=H32 ProhibitedMask=0x1 ProhibitedValue=0x2",
         "ERROR: The prohibited value isn't masked by the prohibited mask\n"},
        {"DefineClass X Mask=0xF0 Value=0x10 ISet=H32 ProhibitedMask=0x10 ProhibitedValue=0x0",
         "ERROR: The Value Mask and Prohibited Mask have bits in common.\n"},
        {"DefineClass X Mask=0xF0 Value=0x10 ISet=H32 CpuType=Nope",
         "Unknown Cpu Type: 'Nope' (Any user defined CPU Types must be defined before use)\n"},
        {"DefineClass X Mask=1 Value=1 ISet=quib",
         "Unknown Instruction Set : 'quib'\n"
         "CPIPerClass::Utils::GetInstructionSize() called with unknown Instruction Set:quib\n"
         "Unknown Instruction Set : 'quib'\n"},
        {"DefineMixIn", E + "Missing Mix In Class Name property\n"},
        {"DefineMixIn M+ Mask=1 Value=1 Suffix=W",
         E + "Invalid Mix-In name. Alphanumerical values only with '_ 'and '-' characters.\n"},
        {"DefineMixIn M Mask=1 Value=1",
         quote("DefineMixIn M Mask=1 Value=1", "Should have attributes Mask, Value and Suffix")},
        {"DefineMixIn M Mask=1 Value=1 Sfx=W", E + "Missing Suffix attribute\n"},
        {"DefineMixIn M Mask=1 Value=1 Suffix=\"W\"",
         E + "Invalid Mix-In Suffix. Alphanumerical values only with '_ 'and '-' characters.\n"},
        {"DefineMixIn M Msk=1 Value=1 Suffix=W", E + "Missing Mask attribute\n"},
        {"DefineMixIn M Mask=1 Vlue=1 Suffix=W", E + "Missing Value attribute\n"},
        {"DefineMixIn M Mask=1 Value=3 Suffix=W", "ERROR: The Value isn't masked by the Mask\n"},
        {"DefineGroup", E + "Missing Instruction Class Group property\n"},
        {"DefineGroup G! ISet=H32 Classes=A",
         E + "Invalid Instruction group name. Alphanumerical values only with '_ 'and '-' characters.\n"},
        {"DefineGroup G ISet=H32",
         quote("DefineGroup G ISet=H32",
               "Should have attributes ISet and Classes with optional attributes CpuType and Mix")},
        {"DefineGroup G Set=H32 Classes=A", E + "Missing ISet attribute\n"},
        {"DefineGroup G ISet=H32 Classes=A,",
         F + "Ill Formed Comma-separated list\n" + E + "Missing Classes attribute\n"},
        {"DefineGroup G ISet=H32 Classes=", E + "Missing Classes attribute\n"},
        {"DefineGroup G ISet=H32 Classes=\"A",
         E + "Contians un-matched '\"'\n" +
             quote("DefineGroup G ISet=H32 Classes=\"A",
                   "Should have attributes ISet and Classes with optional attributes CpuType and Mix")},
        {"DefineGroup G ISet=H32 Classes=A Foo=1",
         quote("DefineGroup G ISet=H32 Classes=A Foo=1",
               "Unknown attribute present. Accepts ISet and Classes and optionally CpuType and Mix.")},
        {"Include", quote("Include", "Should have a single attribute FilePath")},
        {"Include Path=x", E + "Missing FilePath attribute\n"},
    };
    for (const Case& c : cases) {
        const Outcome o = parseLines({c.line});
        EXPECT_EQ(o.rc, -1) << c.line;
        EXPECT_EQ(o.err, c.err + lce(c.line)) << c.line;
    }
}

TEST(CPIPerClassParser, AcceptedLineForms)
{
    struct Case {
        std::vector<std::string> lines;
    } cases[] = {
        {{}},
        {{"", "   ", "\t# comment", "#", "  # DefineClass nothing"}},
        {{"DefineCpi X ISet = H32 Cpi= 2"}},
        {{"DefineGroup G ISet=H32 Classes=A, B ,C"}},
        {{"DefineClass X Mask=0x0 Value=0 ISet=H32", "DefineClass Y Mask=00 Value=-0 ISet=H64",
          "DefineClass Z Mask=0x Value=+ ISet=Quib"}},
        {{"DefineClass X Mask=0xF0 Value=0x10 ISet=H32 ProhibitedMask=0xF ProhibitedValue=0x1\r"}},
        {{"DefineClassX Mask=1 Value=1 ISet=H32"}},
    };
    for (const Case& c : cases) {
        const Outcome o = parseLines(c.lines);
        EXPECT_EQ(o.rc, 0) << (c.lines.empty() ? "" : c.lines[0]);
        EXPECT_EQ(o.err, "");
    }
}

TEST(CPIPerClassParser, ValuesAndPairsAreReadAsWritten)
{
    CPIPerClassParser p;
    p.setFileName("t.cpi");
    const Outcome o = parseLines(
        p,
        {"DefineClass A Mask=4294967301 Value=0x4 ISet=H32",
         "DefineClass B Mask=0xF00 Value=0x100 ISet=H32 ProhibitedMask=0xF ProhibitedValue=1 ProhibitedMask=0xF0 "
         "ProhibitedValue=0x20",
         "DefineClass C Mask=0xF000 ProhibitedMask=0x0F00 ProhibitedMask=0x00F0 Value=0x1000 ProhibitedValue=0x100 "
         "ISet=H32 ProhibitedValue=0x20",
         "DefineClass D Mask=010 Value=8 ISet=H32", "DefineClass E Mask=-1 Value=-1 ISet=H64",
         "DefineClassF Mask=0x10000 Value=0x10000 ISet=H32"});
    ASSERT_EQ(o.rc, 0) << o.err;
    const auto& cl = p.database().classes();
    ASSERT_EQ(cl.size(), 6u);
    EXPECT_EQ(cl[0].mask, 5u);
    EXPECT_EQ(cl[1].prohibited, (PairList{{0xF, 1}, {0xF0, 0x20}}));
    EXPECT_EQ(cl[2].prohibited, (PairList{{0x0F00, 0x100}, {0x00F0, 0x20}}));
    EXPECT_EQ(cl[3].mask, 8u);
    EXPECT_EQ(cl[4].mask, 0xFFFFFFFFu);
    EXPECT_EQ(cl[5].name, "F");
}

TEST(CPIPerClassParser, CpiNumbers)
{
    struct Case {
        const char* text;
        double cpi;
    } cases[] = {{"1.5", 1.5},  {".5", 0.5},       {"5.", 5.0}, {"+2", 2.0},
                 {"2e1", 20.0}, {"1.25abc", 1.25}, {"3e", 3.0}, {"7E-1", 0.7}};
    for (const Case& c : cases) {
        CPIPerClassParser p;
        p.setFileName("t.cpi");
        const Outcome o = parseLines(p, {std::string("Defaults ISet=H32 Cpi=") + c.text});
        ASSERT_EQ(o.rc, 0) << c.text << o.err;
        ASSERT_EQ(p.database().defaults().size(), 1u);
        EXPECT_DOUBLE_EQ(p.database().defaults()[0].cpi, c.cpi) << c.text;
    }
}

TEST(CPIPerClassParser, CarriageReturnsAndLineNumbers)
{
    const Outcome o = parseLines({"# one", "DefineCpi X ISet=H32 Cpi=0\r"});
    EXPECT_EQ(o.err,
              "ERROR [t.cpi, Line:2] \"DefineCpi X ISet=H32 Cpi=0\" Cpi needs to be a positive non-zero number\n"
              "ERROR [t.cpi, Line:2] \"DefineCpi X ISet=H32 Cpi=0\r\" Line Contains Errors\n");
    // The first bad line ends the file.
    CPIPerClassParser p;
    p.setFileName("t.cpi");
    const Outcome o2 = parseLines(p, {"Nonsense", "DefineCpuType T ISets=H32"});
    EXPECT_EQ(o2.rc, -1);
    EXPECT_TRUE(p.database().cpuTypes().empty());
}

TEST(CPIPerClassParser, MissingFile)
{
    CPIPerClassParser p;
    CaptureStderr();
    EXPECT_EQ(p.ParseFile("/nonexistent/dir/x.cpi", nullptr), -1);
    EXPECT_EQ(GetCapturedStderr(), "ERROR [/nonexistent/dir/x.cpi] File could not be opened\n");
    CPIPerClassParser q;
    CaptureStderr();
    EXPECT_EQ(q.ParseFile("", nullptr), -1);
    EXPECT_EQ(GetCapturedStderr(), "ERROR [] File could not be opened\n");
    TempDir dir;
    CPIPerClassParser r;
    CaptureStderr();
    EXPECT_EQ(r.ParseFile(dir.path(), nullptr), -1);
    EXPECT_EQ(GetCapturedStderr(), "ERROR [" + dir.path() + "] File could not be opened\n");
    const std::string empty = dir.write("empty.cpi", "");
    CPIPerClassParser s;
    CaptureStderr();
    EXPECT_EQ(s.ParseFile(empty, nullptr), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(CPIPerClassParser, IncludeSearchAndItsMessages)
{
    HomeGuard guard;
    const std::string head = "ERROR [dir/main.cpi, Line:1] ";
    const std::string line = "Include FilePath=x.cpi";
    ::setenv("WQLIB_HOME", "/lib", 1);
    {
        CPIPerClassParser p;
        p.setFileName("dir/main.cpi");
        const Outcome o = parseLines(p, {line});
        EXPECT_EQ(o.rc, -1);
        EXPECT_EQ(o.err,
                  head +
                      "The File \"x.cpi\" included in \"dir/main.cpi\" could not be read.\n"
                      "\tINFO: Tried to read \"x.cpi\"\n\tINFO: Tried to read \"dir/x.cpi\"\n"
                      "\tINFO: Tried to read \"/lib/x.cpi\"\n\n" +
                      head + "\"" + line + "\" Line Contains Errors\n");
    }
    for (bool setEmpty : {false, true}) {
        if (setEmpty)
            ::setenv("WQLIB_HOME", "", 1);
        else
            KVEnvironmentVariables::unset_env("WQLIB_HOME");
        CPIPerClassParser p;
        p.setFileName("dir/main.cpi");
        const Outcome o = parseLines(p, {line});
        EXPECT_EQ(o.err,
                  head +
                      "The File \"x.cpi\" included in \"dir/main.cpi\" could not be read.\n"
                      "\tINFO: Tried to read \"x.cpi\"\n\tINFO: Tried to read \"dir/x.cpi\"\n\n" +
                      head + "WQLIB_HOME enviroment variable not defined. Is the Include file path relative to it?\n" +
                      head + "\"" + line + "\" Line Contains Errors\n");
    }
    // A name without a directory gives a candidate from the root.
    {
        CPIPerClassParser p;
        p.setFileName("main.cpi");
        const Outcome o = parseLines(p, {line});
        EXPECT_NE(o.err.find("\tINFO: Tried to read \"/x.cpi\"\n"), std::string::npos) << o.err;
    }

    // The third candidate is found under WQLIB_HOME; messages name the opened file.
    TempDir home;
    const std::string inc = home.write("inc.cpi", "DefineClass Q Mask=1 Value=1 ISet=H32\nBroken\n");
    ::setenv("WQLIB_HOME", home.path().c_str(), 1);
    CPIPerClassParser p;
    p.setFileName("dir/main.cpi");
    const Outcome o = parseLines(p, {"Include FilePath=inc.cpi"});
    EXPECT_EQ(o.rc, -1);
    EXPECT_EQ(o.err,
              "ERROR [" + inc + ", Line:2] \"Broken\" Line Contains Errors\n" + head +
                  "\"Include FilePath=inc.cpi\" Line Contains Errors\n");
}

TEST(CPIPerClassParser, IncludeCyclesAndDepthAreRefused)
{
    TempDir dir;
    const std::string a = dir.write("a.cpi", "DefineClass A Mask=1 Value=1 ISet=H32\nInclude FilePath=b.cpi\n");
    const std::string b = dir.write("b.cpi", "Include FilePath=a.cpi\n");
    CPIPerClassParser p;
    CaptureStderr();
    EXPECT_EQ(p.ParseFile(a, nullptr), -1);
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(err,
              "ERROR [" + b + ", Line:1] The File \"" + dir.path() + "/a.cpi\" included in \"" + b +
                  "\" is already being read (circular Include).\n" + "ERROR [" + b +
                  ", Line:1] \"Include FilePath=a.cpi\" Line Contains Errors\n" + "ERROR [" + a +
                  ", Line:2] \"Include FilePath=b.cpi\" Line Contains Errors\n");

    // A long chain of distinct files stops at the nesting limit.
    for (int i = 0; i < 40; ++i)
        dir.write("n" + std::to_string(i) + ".cpi", "Include FilePath=n" + std::to_string(i + 1) + ".cpi\n");
    dir.write("n40.cpi", "");
    CPIPerClassParser q;
    CaptureStderr();
    EXPECT_EQ(q.ParseFile(dir.path() + "/n0.cpi", nullptr), -1);
    EXPECT_NE(GetCapturedStderr().find("is nested too deeply (more than 16 files)."), std::string::npos);

    // A short chain is fine.
    dir.write("m0.cpi", "Include FilePath=m1.cpi\n");
    dir.write("m1.cpi", "DefineClass M Mask=1 Value=1 ISet=H32\n");
    CPIPerClassParser r;
    CaptureStderr();
    EXPECT_EQ(r.ParseFile(dir.path() + "/m0.cpi", nullptr), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(r.database().classes().size(), 1u);
}

TEST(CPIPerClassParser, MixInApplication)
{
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        int rc;
        std::string err;
    } cases[] = {
        {"twice named",
         {"DefineClass A Mask=0xF Value=1 ISet=H32", "DefineMixIn M Mask=0x10 Value=0x10 Suffix=S",
          "DefineGroup G ISet=H32 Classes=A Mix=M, M"},
         0,
         ""},
        {"undefined mix",
         {"DefineClass A Mask=0xF Value=1 ISet=H32", "DefineGroup G ISet=H32 Classes=A Mix=M"},
         -1,
         "ERROR: Unable to find a definition for the Mix type:M\n"},
        {"mask conflict",
         {"DefineClass A Mask=0x10 Value=0 ISet=H32", "DefineMixIn M Mask=0xF0 Value=0x10 Suffix=S",
          "DefineGroup G ISet=H32 Classes=A Mix=M"},
         -1,
         "Unable to Mix \"M\" with the Class \"A\" as their Mask|Value conflicit.\n"},
        {"name taken",
         {"DefineClass A Mask=0xF Value=1 ISet=H32", "DefineClass A_S Mask=0xF Value=2 ISet=H32",
          "DefineMixIn M Mask=0x10 Value=0x10 Suffix=S", "DefineGroup G ISet=H32 Classes=A Mix=M"},
         -1,
         "There already exists an Instruction Class \"A_S\" which conflicts with the Mixed Class formed from "
         "Instruction Class \"A\" and MixInType \"M\"\n"},
        {"encoding taken",
         {"DefineClass A Mask=0xF Value=1 ISet=H32", "DefineClass B Mask=0x1F Value=0x11 ISet=H32",
          "DefineMixIn M Mask=0x10 Value=0x10 Suffix=S", "DefineGroup G ISet=H32 Classes=A Mix=M"},
         -1,
         "Error: Instruction class \"A_S\" has the same encoding as \"B\" for the same instruction set and cpu type.\n"
         "Unable to Mix \"M\" with the Class \"A\" (See above in the error log)\n"},
        {"unknown member",
         {"DefineMixIn M Mask=0x10 Value=0x10 Suffix=S", "DefineGroup G ISet=H32 Classes=Nope Mix=M"},
         -1,
         "No definition for the group named:\"Nope\"\n"},
        {"group name taken",
         {"DefineClass A Mask=0xF Value=1 ISet=H32", "DefineClass G_S Mask=0xF Value=2 ISet=H64",
          "DefineClass G_S Mask=0xF Value=3 ISet=H32", "DefineMixIn M Mask=0x10 Value=0x10 Suffix=S",
          "DefineGroup G ISet=H32 Classes=A Mix=M"},
         -1,
         "ERROR: The same name \"G_S\" is used within the same instruction set and CPU type.\n"
         "Unable to Mix \"M\" with the Group \"G\" (See above in the error log)\n"},
        {"cycle",
         {"DefineClass A Mask=0xF Value=1 ISet=H32", "DefineMixIn M Mask=0x10 Value=0x10 Suffix=S",
          "DefineGroup G ISet=H32 Classes=A, H Mix=M", "DefineGroup H ISet=H32 Classes=G"},
         -1,
         "Unable to Mix \"M\" with the Group \"G\" as the group contains itself.\n"},
        {"self",
         {"DefineMixIn M Mask=0x10 Value=0x10 Suffix=S", "DefineGroup G ISet=H32 Classes=G Mix=M"},
         -1,
         "Unable to Mix \"M\" with the Group \"G\" as the group contains itself.\n"},
    };
    for (const Case& c : cases) {
        const Outcome o = parseLines(c.lines);
        EXPECT_EQ(o.rc, c.rc) << c.what;
        EXPECT_EQ(o.err, c.err) << c.what;
    }
}

TEST(CPIPerClassParser, MixInResults)
{
    CPIPerClassParser p;
    p.setFileName("t.cpi");
    const Outcome o =
        parseLines(p,
                   {"DefineClass A Mask=0x0F Value=1 ISet=H32 ProhibitedMask=0x30 ProhibitedValue=0x20 "
                    "ProhibitedMask=0xC0 ProhibitedValue=0x40",
                    "DefineClass B Mask=0x0F Value=2 ISet=H32", "DefineGroup Inner ISet=H32 Classes=B",
                    "DefineGroup G1 ISet=H32 Classes=A, Inner Mix=M", "DefineGroup G2 ISet=H32 Classes=A Mix=M",
                    "DefineMixIn M Mask=0x10 Value=0x10 Suffix=S"});
    ASSERT_EQ(o.rc, 0) << o.err;
    const InstClassDB& db = p.database();
    ClassRecord as;
    ASSERT_TRUE(db.findClass("A_S", 0, "*", as));
    EXPECT_EQ(as.mask, 0x1Fu);
    EXPECT_EQ(as.value, 0x11u);
    // The overlapping pair loses the Mix-In's bits; the other is copied.
    EXPECT_EQ(as.prohibited, (PairList{{0x20, 0x20}, {0xC0, 0x40}}));
    size_t derived = 0;
    for (const ClassRecord& c : db.classes())
        derived += c.name == "A_S";
    EXPECT_EQ(derived, 1u);
    GroupRecord g;
    ASSERT_TRUE(db.findGroup("G1_S", 0, "*", g));
    EXPECT_EQ(g.classes, (std::vector<std::string>{"A_S", "Inner_S"}));
    ASSERT_TRUE(db.findGroup("G2_S", 0, "*", g));
    EXPECT_EQ(g.classes, (std::vector<std::string>{"A_S"}));
    ASSERT_TRUE(db.findGroup("Inner_S", 0, "*", g));
    EXPECT_EQ(g.classes, (std::vector<std::string>{"B_S"}));
    // The inner derived group is added before the group that lists it.
    std::vector<std::string> order;
    for (const GroupRecord& r : db.groups())
        order.push_back(r.name);
    EXPECT_EQ(order, (std::vector<std::string>{"Inner", "G1", "G2", "Inner_S", "G1_S", "G2_S"}));
}

TEST(CPIPerClassParser, MixInsAcrossIncludes)
{
    TempDir dir;
    // The included file sees classes above the Include line, not below it.
    dir.write("uses.cpi",
              "DefineMixIn M Mask=0x10 Value=0x10 Suffix=S\nDefineGroup G ISet=H32 Classes=Above, Below Mix=M\n");
    const std::string main = dir.write("main.cpi",
                                       "DefineClass Above Mask=0xF Value=1 ISet=H32\n"
                                       "Include FilePath=uses.cpi\n"
                                       "DefineClass Below Mask=0xF Value=2 ISet=H32\n");
    CPIPerClassParser p;
    CaptureStderr();
    EXPECT_EQ(p.ParseFile(main, nullptr), -1);
    EXPECT_EQ(GetCapturedStderr(),
              "No definition for the group named:\"Below\"\n"
              "ERROR [" +
                  main + ", Line:2] \"Include FilePath=uses.cpi\" Line Contains Errors\n");

    dir.write("above.cpi", "DefineMixIn M Mask=0x10 Value=0x10 Suffix=S\nDefineGroup G ISet=H32 Classes=Above Mix=M\n");
    const std::string main1 = dir.write("main1.cpi",
                                        "DefineClass Above Mask=0xF Value=1 ISet=H32\n"
                                        "Include FilePath=above.cpi\n");
    CPIPerClassParser ok;
    CaptureStderr();
    EXPECT_EQ(ok.ParseFile(main1, nullptr), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    ClassRecord derived;
    ASSERT_TRUE(ok.database().findClass("Above_S", 0, "*", derived));
    EXPECT_EQ(derived.mask, 0x1Fu);

    // A Mix-In only in the including file is not found by the included file.
    dir.write("nomix.cpi", "DefineClass A Mask=0xF Value=1 ISet=H32\nDefineGroup G ISet=H32 Classes=A Mix=M\n");
    const std::string main2 =
        dir.write("main2.cpi", "DefineMixIn M Mask=0x10 Value=0x10 Suffix=S\nInclude FilePath=nomix.cpi\n");
    CPIPerClassParser q;
    CaptureStderr();
    EXPECT_EQ(q.ParseFile(main2, nullptr), -1);
    EXPECT_EQ(GetCapturedStderr(),
              "ERROR: Unable to find a definition for the Mix type:M\n"
              "ERROR [" +
                  main2 + ", Line:2] \"Include FilePath=nomix.cpi\" Line Contains Errors\n");

    // Mix-Ins applied by an included file are found again by the includer.
    dir.write("full.cpi",
              "DefineClass A Mask=0xF Value=1 ISet=H32\nDefineMixIn M Mask=0x10 Value=0x10 Suffix=S\n"
              "DefineGroup G ISet=H32 Classes=A Mix=M\n");
    const std::string main3 = dir.write("main3.cpi", "Include FilePath=full.cpi\nDefineCpi G_S ISet=H32 Cpi=2\n");
    CPIPerClassParser r;
    CaptureStderr();
    EXPECT_EQ(r.ParseFile(main3, nullptr), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(r.database().groups().size(), 2u);
}

TEST(CPIPerClassParser, FinalCheckFailure)
{
    const Outcome o = parseLines({"Defaults ISet=* Cpi=1", "Defaults ISet=* Cpi=2"});
    EXPECT_EQ(o.rc, -1);
    EXPECT_EQ(o.err,
              "Error: More than one default CPI matching any ISet with any CPU Typename.\n"
              "Failed to sort or deal with ambiguity\n");
}

TEST(CPIPerClassParser, TokenizeCounts)
{
    CPIPerClassParser p;
    p.setFileName("t.cpi");
    struct Case {
        const char* text;
        int count;
    } cases[] = {
        {"", 0},      {"   ", 0},     {" A=1", 1},       {" A=1 B=2", 2},    {" A = 1", 1},     {" A=", 1},
        {" A", 1},    {" A=1 B", 2},  {" L=a, b ,c", 1}, {" L=a ,b X=1", 2}, {" \"q r\"=1", 1}, {" A=\"x = y\" B=2", 2},
        {" A=1,", 1}, {" A=1=2", -1}, {" A B=1", -1},    {" =1", -1},
    };
    for (const Case& c : cases) {
        CaptureStderr();
        EXPECT_EQ(p.Tokenize(c.text, 1), c.count) << c.text;
        GetCapturedStderr();
    }
}

TEST(CPIPerClassParser, StringLists)
{
    CPIPerClassParser p;
    p.setFileName("t.cpi");
    struct Case {
        const char* text;
        bool ok;
        std::vector<std::string> list;
        const char* err;
    } cases[] = {
        {" L=a, b ,c", true, {"a", "b", "c"}, ""},
        {" L=\"x y\",z", true, {"\"x y\"", "z"}, ""},
        {" L=a X=1", true, {"a"}, ""},
        {" L=a, X=1", true, {"a", "X=1"}, ""},
        {" L=a,", false, {}, "ERROR [t.cpi] Ill Formed Comma-separated list\n"},
        {" L=a, ", false, {}, "ERROR [t.cpi] Ill Formed Comma-separated list\n"},
        {" L=\"a", false, {}, "ERROR [t.cpi] Ill Formed Comma-separated list\n"},
        {" L=", false, {}, ""},
        {" M=a", false, {}, ""},
        {" XL=a", false, {}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> list;
        CaptureStderr();
        EXPECT_EQ(p.GetStringListAttribute(c.text, "L", list), c.ok) << c.text;
        EXPECT_EQ(GetCapturedStderr(), c.err) << c.text;
        EXPECT_EQ(list, c.list) << c.text;
    }
    std::vector<std::string> dirty{"left over"};
    CaptureStderr();
    EXPECT_TRUE(p.GetStringListAttribute(" L=a", "L", dirty));
    EXPECT_EQ(GetCapturedStderr(), "ERROR [t.cpi] Internal Error: CPIPerClassParser::GetStringListAttribute\n");
}
