// Installation reports over generated installation trees, and over the real
// SystemC and TLM headers of the machine.
#include "foundation/install/InstallationCheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs each test with the three variables unset and an empty directory tree of its own, so that a
// report depends only on what the test sets and writes. The environment belongs to the whole
// process, which is why it is put back afterwards.
class InstallationCheck : public testing::Test {
protected:
    void SetUp() override
    {
        // A variable that was unset gets no entry in m_saved, while one set to an empty string is
        // saved as such, so TearDown can restore both states.
        for (const char* name : kNames) {
            if (const char* v = std::getenv(name))
                m_saved[name] = v;
            ::unsetenv(name);
        }
        // The process id keeps test processes that run at the same time out of each other's trees;
        // remove_all clears what an earlier process with the same id may have left.
        m_root = fs::path(PYX_TEST_BINARY_DIR) / ("install_check_" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }
    void TearDown() override
    {
        // Unset all first: m_saved holds only variables that existed before, so a value set by the
        // test would otherwise reach the next one.
        for (const char* name : kNames)
            ::unsetenv(name);
        for (const auto& [name, value] : m_saved)
            ::setenv(name.c_str(), value.c_str(), 1);
        fs::remove_all(m_root);
    }

    // Writes root/<dir>/<relative> and returns root/<dir>.
    std::string writeFile(const std::string& dir, const std::string& relative, const std::string& text)
    {
        const fs::path path = m_root / dir / relative;
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before a check reads it.
        std::ofstream(path) << text;
        return (m_root / dir).string();
    }
    std::string makeDir(const std::string& dir)
    {
        fs::create_directories(m_root / dir);
        return (m_root / dir).string();
    }

    // SetUp and TearDown both walk this list; a test that sets another variable must add it here.
    static constexpr const char* kNames[] = {"SYSTEMC_HOME", "TLM_HOME", "WQLIB_HOME"};
    std::map<std::string, std::string> m_saved;
    fs::path m_root;
};

const char* const kScVer = "include/sysc/kernel/sc_ver.h";

TEST_F(InstallationCheck, SystemcCases)
{
    // The value -1 shows whether a check wrote its outputs: reports without a version must leave
    // both as they are.
    int major = -1;
    int minor = -1;
    EXPECT_EQ(vq::check_systemc_installation(&major, &minor), "$SYSTEMC_HOME = <not set>");
    ::setenv("SYSTEMC_HOME", "", 1);
    // Set but empty differs from unset. The empty value stands between two blanks, hence the
    // double space.
    EXPECT_EQ(vq::check_systemc_installation(&major, &minor), "$SYSTEMC_HOME =  <directory does not exist>");
    const std::string missing = (m_root / "nowhere").string();
    ::setenv("SYSTEMC_HOME", missing.c_str(), 1);
    EXPECT_EQ(vq::check_systemc_installation(&major, &minor),
              "$SYSTEMC_HOME = " + missing + " <directory does not exist>");
    const std::string empty = makeDir("empty");
    ::setenv("SYSTEMC_HOME", empty.c_str(), 1);
    EXPECT_EQ(vq::check_systemc_installation(&major, &minor),
              "$SYSTEMC_HOME = " + empty + " (Version = <file " + empty + "/" + kScVer + " not found>)");
    EXPECT_EQ(major, -1);
    EXPECT_EQ(minor, -1);
}

TEST_F(InstallationCheck, SystemcHeaderContents)
{
    struct Case {
        std::string header;
        std::string version; // what follows "(Version = "
        // For major and minor, -1 means that the check must not write the output.
        int major;
        int minor;
    };
    // Stands for the header's full path, which is known only once the loop has chosen the case's
    // directory.
    const std::string p = "@P@";
    // An IEEE_1666_SYSTEMC of 201101L or 202301L alone implies 2.3 with patch 0 unless
    // SC_VERSION_PATCH says otherwise, but 200501L implies nothing. Repeated definitions are
    // joined, not replaced: major 1 followed by major 2 reads as 12. If one of the three numbers
    // is missing, neither output is written, even when major 3 was found.
    const Case cases[] = {
        {"#define SC_VERSION_MAJOR 2\n#define SC_VERSION_MINOR 3\n#define SC_VERSION_PATCH 4\n"
         "#define SC_VERSION_ORIGINATOR \"Acme_1\"\n",
         "2.3.4 <Acme_1>", 2, 3},
        {"#define IEEE_1666_SYSTEMC 201101L\n", "2.3.0", 2, 3},
        {"#define IEEE_1666_SYSTEMC 202301L\n#define SC_VERSION_PATCH 7\n", "2.3.7", 2, 3},
        {"#define IEEE_1666_SYSTEMC 200501L\n", "<SC_VERSION_MAJOR not found in @P@>", -1, -1},
        {"#define SC_VERSION_MAJOR 1\n#define SC_VERSION_MAJOR 2 // again\n#define SC_VERSION_MINOR 0\n"
         "#define SC_VERSION_PATCH 1\n",
         "12.0.1", 12, 0},
        {"#define SC_VERSION_MAJOR 3\n#define SC_VERSION_PATCH 1\n", "<SC_VERSION_MINOR not found in @P@>", -1, -1},
        {"#define SC_VERSION_MAJOR 3\n#define SC_VERSION_MINOR 1\n", "<SC_VERSION_PATCH not found in @P@>", -1, -1},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case has its own directory (sc0, sc1 and so on), so no header of an earlier case
        // can be picked up.
        const std::string home = writeFile("sc" + std::to_string(n++), kScVer, c.header);
        ::setenv("SYSTEMC_HOME", home.c_str(), 1);
        std::string version = c.version;
        const size_t at = version.find(p);
        if (at != std::string::npos)
            version.replace(at, p.size(), home + "/" + kScVer);
        int major = -1;
        int minor = -1;
        EXPECT_EQ(vq::check_systemc_installation(&major, &minor),
                  "$SYSTEMC_HOME = " + home + " (Version = " + version + ")");
        EXPECT_EQ(major, c.major) << c.header;
        EXPECT_EQ(minor, c.minor) << c.header;
        // Null outputs must be accepted for headers that give a version and for those that don't.
        EXPECT_NO_THROW(vq::check_systemc_installation(nullptr, nullptr));
    }
}

TEST_F(InstallationCheck, ModelLibraryCases)
{
    int major = -1;
    int minor = -1;
    EXPECT_EQ(vq::check_wqlib_installation(&major, &minor), "$WQLIB_HOME = <not set>");
    const std::string missing = (m_root / "gone").string();
    ::setenv("WQLIB_HOME", missing.c_str(), 1);
    EXPECT_EQ(vq::check_wqlib_installation(&major, &minor), "$WQLIB_HOME = " + missing + " (directory does not exist)");
    const std::string empty = makeDir("wqempty");
    ::setenv("WQLIB_HOME", empty.c_str(), 1);
    // Unlike the SystemC report, a missing header gives an empty version here instead of naming
    // the file.
    EXPECT_EQ(vq::check_wqlib_installation(&major, &minor), "$WQLIB_HOME = " + empty + " (Version = )");
    EXPECT_EQ(major, -1);

    // The report joins the VER and BUILD texts: 1.2 and 345 give 1.2.345. The BUILD text counts
    // although its closing quote is missing, and the second VER line, which has no quotes, changes
    // nothing. For the number, " 7x" gives 7: the leading blank and the trailing letter are
    // ignored.
    const std::string home = writeFile("wq", "include/wq/WQVersion.h",
                                       "#define QUARN_WQMODELLIB_VER_STR \"1.2\"\n"
                                       "#define QUARN_WQMODELLIB_MAJOR_STR \" 7x\"\n"
                                       "#define QUARN_WQMODELLIB_MINOR_STR \"12\" /* \"c\" */\n"
                                       "#define QUARN_WQMODELLIB_BUILD_STR \"345\n"
                                       "#define QUARN_WQMODELLIB_VER_STR none\n");
    ::setenv("WQLIB_HOME", home.c_str(), 1);
    EXPECT_EQ(vq::check_wqlib_installation(&major, &minor), "$WQLIB_HOME = " + home + " (Version = 1.2.345)");
    EXPECT_EQ(major, 7);
    EXPECT_EQ(minor, 12); // the quoted text runs to the last quote: 12" /* "c
    // Either output may be null without the other.
    int onlyMinor = -1;
    EXPECT_EQ(vq::check_wqlib_installation(nullptr, &onlyMinor), "$WQLIB_HOME = " + home + " (Version = 1.2.345)");
}

const char* const kTlm1 = "include/tlm/tlm_h/tlm_version.h";
const char* const kTlm2 = "include/tlm_core/tlm_2/tlm_version.h";

TEST_F(InstallationCheck, TlmCandidatesInOrder)
{
    int major = -1;
    int minor = -1;
    EXPECT_EQ(vq::check_tlm_installation(&major, &minor), "$TLM_HOME = <TLM_HOME not set;SYSTEMC_HOME not set>");
    const std::string missing = (m_root / "none").string();
    ::setenv("TLM_HOME", missing.c_str(), 1);
    const std::string tlm = writeFile("tlm", kTlm1, "#define TLM_VERSION_MAJOR 9\n"); // no "//"
    // Only the lines that start with "#define " and a blank count here: the comment in front and
    // the minor 5 after a tab are passed over, so minor is 0. Tabs between name and value are
    // fine.
    const std::string sc = writeFile("sc", kTlm2,
                                     "// TLM_VERSION_MAJOR numeric\n"
                                     "#define\tTLM_VERSION_MINOR 5 // a tab after #define\n"
                                     "#define TLM_VERSION_MAJOR\t\t2\t// major\n"
                                     "#define TLM_VERSION_MINOR   0   // minor\n"
                                     "#define TLM_VERSION_PATCH   6   // patch\n"
                                     "#define TLM_VERSION_PATCH   8   // not read: three values taken\n");
    ::setenv("SYSTEMC_HOME", sc.c_str(), 1);
    // TLM_HOME names a missing directory, so the search goes on to SYSTEMC_HOME; the label stays
    // $TLM_HOME but the path is the one that gave the version.
    EXPECT_EQ(vq::check_tlm_installation(&major, &minor), "$TLM_HOME = " + sc + " (Version = 2.0.6)");
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 0);

    ::setenv("TLM_HOME", tlm.c_str(), 1);
    // An existing TLM_HOME whose header yields no version does not end the search either.
    EXPECT_EQ(vq::check_tlm_installation(nullptr, nullptr), "$TLM_HOME = " + sc + " (Version = 2.0.6)");

    ::unsetenv("SYSTEMC_HOME");
    major = -1;
    // When nothing is found, the reasons are joined with semicolons, those about the variables
    // ahead of those about the header files.
    EXPECT_EQ(vq::check_tlm_installation(&major, &minor),
              "$TLM_HOME = <SYSTEMC_HOME not set;TLM_VERSION_MAJOR not found in " + tlm + "/" + kTlm1 + ";file " + tlm +
                  "/" + kTlm2 + " not found>");
    EXPECT_EQ(major, -1);
    ::setenv("TLM_HOME", missing.c_str(), 1);
    EXPECT_EQ(vq::check_tlm_installation(nullptr, nullptr),
              "$TLM_HOME = <$TLM_HOME=" + missing + " does not exist;SYSTEMC_HOME not set>");
}

// The real headers of the machine's SystemC package, against the macro
// values the compiler's preprocessor reports for them.
std::string macroValue(const std::string& header, const std::string& name)
{
    const std::string cmd = "g++ -x c++ -std=c++17 -E -dM -I/usr/include " + header + " 2>/dev/null";
    std::string value;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char line[4096];
        // The blank at the end makes the name match whole: SC_VERSION would not match a line for
        // SC_VERSION_MAJOR.
        const std::string prefix = "#define " + name + " ";
        while (std::fgets(line, sizeof line, p)) {
            std::string l(line);
            if (l.rfind(prefix, 0) == 0) {
                value = l.substr(prefix.size());
                while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
                    value.pop_back();
            }
        }
        pclose(p);
    }
    // Empty if the compiler could not run or the macro is not defined.
    return value;
}

TEST_F(InstallationCheck, RealSystemcAndTlmHeaders)
{
    const std::string scHeader = "/usr/include/sysc/kernel/sc_ver.h";
    const std::string tlmHeader = "/usr/include/tlm_core/tlm_2/tlm_version.h";
    ASSERT_TRUE(fs::exists(scHeader)) << "libsystemc-dev is not installed";
    ASSERT_TRUE(fs::exists(tlmHeader));
    const std::string scVersion = macroValue(scHeader, "SC_VERSION_MAJOR") + "." +
        macroValue(scHeader, "SC_VERSION_MINOR") + "." + macroValue(scHeader, "SC_VERSION_PATCH");
    std::string originator = macroValue(scHeader, "SC_VERSION_ORIGINATOR");
    // The macro's value includes its quotes; with fewer than two characters, size() - 2 below
    // would wrap around.
    ASSERT_GE(originator.size(), 2u);
    originator = originator.substr(1, originator.size() - 2);
    const std::string tlmVersion = macroValue(tlmHeader, "TLM_VERSION_MAJOR") + "." +
        macroValue(tlmHeader, "TLM_VERSION_MINOR") + "." + macroValue(tlmHeader, "TLM_VERSION_PATCH");
    // Ties the test to these package versions: another SystemC fails here even if the reports
    // agree with its headers.
    EXPECT_EQ(scVersion, "2.3.4");
    EXPECT_EQ(tlmVersion, "2.0.6");

    ::setenv("SYSTEMC_HOME", "/usr", 1);
    int major = -1;
    int minor = -1;
    EXPECT_EQ(vq::check_systemc_installation(&major, &minor),
              "$SYSTEMC_HOME = /usr (Version = " + scVersion + " <" + originator + ">)");
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 3);
    major = minor = -1;
    // SetUp left TLM_HOME unset, so this version is found through SYSTEMC_HOME.
    EXPECT_EQ(vq::check_tlm_installation(&major, &minor), "$TLM_HOME = /usr (Version = " + tlmVersion + ")");
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 0);
}

} // namespace
