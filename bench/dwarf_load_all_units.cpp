// Loading every unit of a large binary: our database against
// `llvm-dwarfdump --statistics` on the same file, with peak memory.
//
// The file is $PYX_DWARF_BENCH_FILE, or else this project's own sources
// built as one shared object with -gdwarf-4 -O2.
#include "loader/dwarf/DWARFInfoDB.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Sections {
    std::string file;
    std::vector<uint8_t> info, abbrev, loc, str, ranges;
    size_t Total() const { return info.size() + abbrev.size() + loc.size() + str.size() + ranges.size(); }
};

std::vector<uint8_t> Dump(const std::string& file, const std::string& section, const std::string& dir)
{
    const std::string out = dir + "/" + section.substr(1) + ".bin";
    const std::string cmd = "objcopy --dump-section " + section + "=" + out + " " + file + " " + dir +
                            "/objcopy.out >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        return {};
    std::ifstream in(out, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const Sections& Input()
{
    static Sections s = [] {
        Sections r;
        const std::string dir = std::filesystem::temp_directory_path() / "pyx_dwarf_bench";
        std::filesystem::create_directories(dir);
        if (const char* given = std::getenv("PYX_DWARF_BENCH_FILE")) {
            r.file = given;
        } else {
            const std::filesystem::path root = std::filesystem::path(__FILE__).parent_path().parent_path();
            r.file = dir + "/libself-dwarf4.so";
            std::string cmd = "g++ -std=c++20 -gdwarf-4 -O2 -shared -fPIC -I" + root.string() + " -I" + (root / "tests").string() +
                              " -DPYX_TEST_SOURCE_DIR=\\\"/\\\" -DPYX_TEST_BINARY_DIR=\\\"/tmp\\\" -DPYX_SHARED_LIBRARY=\\\"/\\\"" +
                              " -o " + r.file;
            for (const auto& e : std::filesystem::recursive_directory_iterator(root))
                if (e.path().extension() == ".cpp" && e.path().string().find("/build") == std::string::npos &&
                    (e.path().string().find(root.string() + "/foundation/") == 0 ||
                     e.path().string().find(root.string() + "/loader/") == 0 ||
                     e.path().string().find(root.string() + "/tests/") == 0))
                    cmd += " " + e.path().string();
            cmd += " -Wl,--unresolved-symbols=ignore-all >/dev/null 2>&1";
            if (!std::filesystem::exists(r.file) && std::system(cmd.c_str()) != 0)
                std::fprintf(stderr, "building the benchmark input failed: %s\n", cmd.c_str());
        }
        r.info = Dump(r.file, ".debug_info", dir);
        r.abbrev = Dump(r.file, ".debug_abbrev", dir);
        r.loc = Dump(r.file, ".debug_loc", dir);
        r.str = Dump(r.file, ".debug_str", dir);
        r.ranges = Dump(r.file, ".debug_ranges", dir);
        return r;
    }();
    return s;
}

uint32_t LoadAll(const Sections& s, DWARFInfoDB& db)
{
    db.LoadDWARF(s.info.data(), static_cast<uint32_t>(s.info.size()), s.abbrev.data(),
                 static_cast<uint32_t>(s.abbrev.size()), s.loc.data(), static_cast<uint32_t>(s.loc.size()),
                 s.str.data(), static_cast<uint32_t>(s.str.size()), s.ranges.data(),
                 static_cast<uint32_t>(s.ranges.size()), false, 8);
    db.LoadAllUnits();
    return db.unitsLoaded;
}

long StatusKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key));
    return 0;
}

// Peak resident growth (kB) of loading in a child process.
long OurPeakKb(const Sections& s)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        std::ofstream("/proc/self/clear_refs") << "5"; // reset the high-water mark
        const long base = StatusKb("VmRSS:");
        DWARFInfoDB db;
        LoadAll(s, db);
        const long grown = StatusKb("VmHWM:") - base;
        (void)!write(fds[1], &grown, sizeof grown);
        _exit(0);
    }
    long grown = -1;
    close(fds[1]);
    (void)!read(fds[0], &grown, sizeof grown);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return grown;
}

// Peak resident size (kB) of `llvm-dwarfdump --statistics`.
long DwarfdumpPeakKb(const std::string& file)
{
    const pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        execlp("llvm-dwarfdump", "llvm-dwarfdump", "--statistics", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

void BM_DWARFInfoDB_LoadAllUnits(benchmark::State& state)
{
    const Sections& s = Input();
    if (s.info.empty()) {
        state.SkipWithError("no .debug_info in the input");
        return;
    }
    // Measured before this process has loaded anything, so that no freed
    // memory of an earlier load is reused by the child.
    static const long peakKb = OurPeakKb(s);
    // Same answer first: the units we read are the units llvm-dwarfdump counts.
    DWARFInfoDB check;
    const uint32_t units = LoadAll(s, check);
    const std::string cmd = "llvm-dwarfdump --debug-info " + s.file + " | grep -c 'Compile Unit:'";
    FILE* p = popen(cmd.c_str(), "r");
    unsigned expected = 0;
    if (!p || std::fscanf(p, "%u", &expected) != 1 || expected != units) {
        if (p)
            pclose(p);
        state.SkipWithError("unit count differs from llvm-dwarfdump");
        return;
    }
    pclose(p);
    check.Clear();
    for (auto _ : state) {
        DWARFInfoDB db;
        benchmark::DoNotOptimize(LoadAll(s, db));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.Total()));
    state.counters["units"] = units;
    state.counters["sections_MB"] = static_cast<double>(s.Total()) / (1 << 20);
    state.counters["peak_growth_MB"] = static_cast<double>(peakKb) / 1024;
}

void BM_LlvmDwarfdump_Statistics(benchmark::State& state)
{
    const Sections& s = Input();
    const std::string cmd = "llvm-dwarfdump --statistics " + s.file + " >/dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("llvm-dwarfdump failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.Total()));
    state.counters["sections_MB"] = static_cast<double>(s.Total()) / (1 << 20);
    state.counters["peak_MB"] = static_cast<double>(DwarfdumpPeakKb(s.file)) / 1024;
}

BENCHMARK(BM_DWARFInfoDB_LoadAllUnits)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LlvmDwarfdump_Statistics)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
