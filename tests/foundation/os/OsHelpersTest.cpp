// The OS helpers: clocks, terminals, dynamic loading, executable directories and paths.
#include "foundation/os/OsHelpers.h"

#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string run(const std::string& cmd) { return pyxtest::runCommand(cmd).output; }

struct TempDir {
    fs::path path;
    TempDir()
    {
        std::string t = (fs::temp_directory_path() / "pyx-os-XXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

} // namespace

// Both a function-local and a mangled, exported name for symbol_name_at.
namespace probe {
__attribute__((noinline)) int mangled_probe(int x) { return x * 3 + 1; }
} // namespace probe

TEST(OsClocks, CpuTimeIsInMicrosecondsAndGrows)
{
    vq::CpuTimes t0{}, t1{};
    ASSERT_EQ(vq::get_cpu_time_us(&t0), 0);
    volatile uint64_t x = 0;
    for (uint64_t i = 0; i < 50'000'000; ++i)
        x = x + i;
    ASSERT_EQ(vq::get_cpu_time_us(&t1), 0);
    EXPECT_GE(t1.userMicros, t0.userMicros);
    EXPECT_GE(t1.systemMicros, t0.systemMicros);
    EXPECT_GT(t1.userMicros + t1.systemMicros, t0.userMicros + t0.systemMicros);
    // a tick count would be thousands of times smaller than clock()'s microseconds
    EXPECT_GT(t1.userMicros + t1.systemMicros, static_cast<uint64_t>(std::clock()) / 4);

    uint64_t w0 = 0, w1 = 0;
    ASSERT_EQ(vq::get_wall_time_us(&w0), 0);
    EXPECT_EQ(vq::sleep_us(2000), 0);
    ASSERT_EQ(vq::get_wall_time_us(&w1), 0);
    EXPECT_GE(w1 - w0, 2000u);
    EXPECT_NEAR(static_cast<double>(w1) / 1e6, static_cast<double>(time(nullptr)), 2.0);

    time_t now = 86400 * 365;
    struct tm tmv {};
    ASSERT_TRUE(vq::utc_time(&now, &tmv));
    EXPECT_EQ(tmv.tm_year, 71);
    EXPECT_TRUE(vq::local_time(&now, &tmv));
    EXPECT_EQ(vq::process_id(), getpid());
}

TEST(OsTerminal, OnlyTheStandardStreamsCanBeTerminals)
{
    std::ostringstream s;
    EXPECT_FALSE(vq::is_terminal(s));
    EXPECT_EQ(vq::is_terminal(std::cout), isatty(1) == 1);
    EXPECT_EQ(vq::is_terminal(std::cerr), isatty(2) == 1);
    std::ostream sharing(std::cout.rdbuf());
    EXPECT_EQ(vq::is_terminal(sharing), isatty(1) == 1);
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(vq::is_terminal(f));
    fclose(f);
}

TEST(OsDynamicLoading, EmptyPathKeepsTheLoadersError)
{
    EXPECT_EQ(dlopen("/nonexistent/libnothing.so", RTLD_NOW), nullptr);
    EXPECT_EQ(vq::dl_open_path("", false), nullptr);
    EXPECT_NE(vq::dl_error_string(), "");
    EXPECT_EQ(vq::dl_error_string(), ""); // reading cleared it
    EXPECT_FALSE(vq::dl_close(nullptr));
}

TEST(OsDynamicLoading, OpensTheLibraryAndFindsSymbols)
{
    // a small module: a second copy of the library in this (static) test
    // binary would define its exported globals twice
    void* h = vq::dl_open_path(PYX_EXTERNAL_REGISTRY, false);
    ASSERT_NE(h, nullptr) << vq::dl_error_string();
    EXPECT_NE(vq::dl_symbol(h, "haldor_getSingletonRegistry"), nullptr);
    EXPECT_EQ(vq::dl_symbol(h, "no_such_symbol_here"), nullptr);
    EXPECT_TRUE(vq::dl_close(h));
    EXPECT_NE(vq::dl_symbol_default("malloc"), nullptr);
    void* m = vq::dl_open_path(PYX_EXTERNAL_REGISTRY, true);
    ASSERT_NE(m, nullptr) << vq::dl_error_string();
    EXPECT_TRUE(vq::dl_close(m));
}

TEST(OsDynamicLoading, DlOpenFindsANameNextToTheExecutable)
{
    std::string exeDir;
    ASSERT_EQ(vq::get_executable_dir(exeDir), 0);
    const std::string name = "libpyx-os-probe-copy.so";
    fs::copy_file(PYX_EXTERNAL_REGISTRY, exeDir + "/" + name, fs::copy_options::overwrite_existing);
    std::ostringstream err;
    void* h = vq::dl_open(nullptr, name, err, false);
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(err.str(), "");
    if (h)
        vq::dl_close(h);
    fs::remove(exeDir + "/" + name);
}

TEST(OsDynamicLoading, DlOpenOfAMissingNameWritesThreeLines)
{
    for (bool useDlmopen : {false, true}) {
        std::ostringstream err;
        EXPECT_EQ(vq::dl_open(reinterpret_cast<const void*>(&vq::dl_open), "libpyx-missing.so", err, useDlmopen),
                  nullptr);
        std::istringstream lines(err.str());
        std::string l1, l2, l3, extra;
        ASSERT_TRUE(std::getline(lines, l1));
        ASSERT_TRUE(std::getline(lines, l2));
        ASSERT_TRUE(std::getline(lines, l3));
        EXPECT_FALSE(std::getline(lines, extra));
        EXPECT_EQ(l1.empty(), useDlmopen) << l1;
        EXPECT_NE(l2.find("libpyx-missing.so"), std::string::npos);
        EXPECT_NE(l3.find("libpyx-missing.so"), std::string::npos);
    }
}

TEST(OsDynamicLoading, SymbolNameAtAgreesWithNm)
{
    std::string name;
    uintptr_t offset = 0;
    const auto* fn = reinterpret_cast<const char*>(&probe::mangled_probe);
    ASSERT_TRUE(vq::symbol_name_at(fn + 3, name, &offset));
    EXPECT_EQ(name, "probe::mangled_probe(int)");
    EXPECT_EQ(offset, 3u);

    // nm's demangled dynamic symbol table of this very executable has the same name
    std::string self(256, '\0');
    self.resize(static_cast<size_t>(readlink("/proc/self/exe", self.data(), self.size())));
    const std::string nm = run("nm -DC --defined-only '" + self + "'");
    EXPECT_NE(nm.find(" probe::mangled_probe(int)"), std::string::npos);

    int local = 0;
    EXPECT_FALSE(vq::symbol_name_at(&local, name, &offset));
}

TEST(OsDynamicLoading, ModuleAndExecutableDirectories)
{
    std::string dir;
    EXPECT_EQ(vq::get_module_dir(nullptr, dir), EINVAL);
    int local = 0;
    EXPECT_EQ(vq::get_module_dir(&local, dir), EINVAL);
    ASSERT_EQ(vq::get_module_dir(reinterpret_cast<const void*>(&probe::mangled_probe), dir), 0);
    std::string exeDir;
    ASSERT_EQ(vq::get_executable_dir(exeDir), 0);
    EXPECT_EQ(dir, exeDir);
    EXPECT_EQ(exeDir, fs::canonical("/proc/self/exe").parent_path().string());
}

TEST(OsDynamicLoading, ExecutableDirBeyond256Bytes)
{
    TempDir t;
    std::string deep = t.path.string();
    while (deep.size() < 700)
        deep += "/a-rather-long-directory-name-to-pass-the-first-buffer";
    fs::create_directories(deep);
    std::string self = fs::canonical("/proc/self/exe").string();
    fs::copy_file(self, deep + "/copy");
    fs::permissions(deep + "/copy", fs::perms::owner_all);
    // the copy prints its executable directory when asked through the environment
    const std::string out =
        run("PYX_PRINT_EXE_DIR=1 '" + deep + "/copy' --gtest_filter=OsChildScenario.PrintExeDir 2>&1");
    EXPECT_NE(out.find("exe-dir=[" + deep + "]"), std::string::npos) << out;
}

TEST(OsChildScenario, PrintExeDir)
{
    if (!getenv("PYX_PRINT_EXE_DIR"))
        GTEST_SKIP() << "only run by ExecutableDirBeyond256Bytes";
    std::string dir;
    ASSERT_EQ(vq::get_executable_dir(dir), 0);
    std::printf("exe-dir=[%s]\n", dir.c_str());
}

TEST(OsPaths, Predicates)
{
    TempDir t;
    const std::string dir = t.path.string();
    const std::string file = dir + "/f";
    EXPECT_TRUE(vq::create_empty_file(file));
    {
        std::ofstream(file) << "data";
    }
    EXPECT_TRUE(vq::create_empty_file(file));
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_FALSE(vq::create_empty_file(dir + "/missing/f"));

    EXPECT_TRUE(vq::is_directory(dir));
    EXPECT_FALSE(vq::is_directory(file));
    EXPECT_TRUE(vq::is_regular_file(file));
    EXPECT_FALSE(vq::is_regular_file(dir));
    EXPECT_TRUE(vq::path_exists(file.c_str()));
    EXPECT_FALSE(vq::path_exists((dir + "/nope").c_str()));
    EXPECT_TRUE(vq::is_absolute_path("/x"));
    EXPECT_FALSE(vq::is_absolute_path("x/y"));
    EXPECT_FALSE(vq::is_absolute_path(""));

    EXPECT_EQ(vq::real_path(""), "");
    EXPECT_EQ(vq::real_path(dir + "/./f"), fs::canonical(file).string());
    EXPECT_EQ(vq::real_file_path(dir), "");
    EXPECT_EQ(vq::real_file_path(dir + "/nope"), "");
    EXPECT_EQ(vq::find_file_in_dir(dir, "f"), fs::canonical(file).string());
    EXPECT_EQ(vq::find_file_in_dir("", "f"), "");
    EXPECT_EQ(vq::find_file_in_dir(dir, ""), "");

    EXPECT_TRUE(vq::make_dir(dir + "/m"));
    struct stat st;
    ASSERT_EQ(stat((dir + "/m").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(vq::make_dir(dir + "/m"));
    EXPECT_EQ(vq::current_dir(), fs::current_path().string());
}

TEST(OsPaths, CreatePath)
{
    TempDir t;
    const std::string base = fs::canonical(t.path).string();
    std::vector<std::string> created;
    static std::vector<std::string>* sink;
    sink = &created;
    auto record = +[](const std::string& p) {
        sink->push_back(p);
        return vq::make_dir(p);
    };
    EXPECT_EQ(vq::create_path(base + "/a/./b/../c", record), base + "/a/c/");
    EXPECT_EQ(created, (std::vector<std::string>{base + "/a", base + "/a/c"}));
    EXPECT_TRUE(vq::is_directory(base + "/a/c"));
    EXPECT_FALSE(vq::is_directory(base + "/a/b"));

    created.clear();
    EXPECT_EQ(vq::create_path(base + "/a/c", record), ""); // already there
    EXPECT_EQ(vq::create_path("/..", record), "");
    EXPECT_EQ(vq::create_path("/", record), "");
    EXPECT_EQ(vq::create_path("", record), "");
    EXPECT_EQ(vq::create_path("rel/dir", record), "");
    EXPECT_EQ(vq::create_path(base + "/../../../../../../../../../../..", record), "");
    EXPECT_TRUE(created.empty());

    auto refuse = +[](const std::string&) { return false; };
    EXPECT_EQ(vq::create_path(base + "/x/y", refuse), "");

    EXPECT_EQ(vq::make_dirs(base + "/d1/d2"), base + "/d1/d2");
    EXPECT_EQ(vq::make_dirs(base + "/d1/d2"), "");
}

TEST(OsPaths, BaseNameAndSlashes)
{
    struct Case {
        const char* path;
        const char* base;
    } cases[] = {
        {"dir\\file", "file"}, {"a/b\\c", "b\\c"}, {"plain", "plain"}, {"/x/y/", ""}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(vq::base_name(c.path), c.base) << c.path;
    std::string p = "a\\b\\\\c/d";
    vq::to_forward_slashes(p);
    EXPECT_EQ(p, "a/b//c/d");
}

TEST(ExportedApi, VersionMarkerConstructorIsExported)
{
    const std::string nm = run(std::string("nm -DC --defined-only '") + PYX_SHARED_LIBRARY + "'");
    EXPECT_NE(nm.find(" T pyx::pyx_api_version_11_24_13::pyx_api_version_11_24_13()"), std::string::npos);
    // internal helpers stay hidden
    EXPECT_EQ(nm.find("PassGuard"), std::string::npos);
}
