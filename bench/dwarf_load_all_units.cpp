// Loading every unit of a large binary: our database against
// `llvm-dwarfdump --statistics` on the same file, with peak memory and the
// bytes the loaded tree holds, both against the size of the sections read.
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
#include <malloc.h>
#include <string>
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
    const std::string cmd =
        "objcopy --dump-section " + section + "=" + out + " " + file + " " + dir + "/objcopy.out >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        return {};
    std::vector<uint8_t> bytes;
    {
        std::ifstream in(out, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Scratch space is tight: the dump and objcopy's copy of the file go.
    std::filesystem::remove(out);
    std::filesystem::remove(dir + "/objcopy.out");
    return bytes;
}

// Compiles the sources of foundation/, component/, trace/, loader/, tarvo/
// and debug/ one by one, six at a time, and links them into one shared
// object. Sources that need the build's configuration (test hosts,
// configured paths) are left out.
bool BuildSelf(const std::string& dir, const std::string& out)
{
    const std::filesystem::path root = std::filesystem::path(__FILE__).parent_path().parent_path();
    const std::string objects = dir + "/objects";
    std::filesystem::remove_all(objects);
    std::filesystem::create_directories(objects);
    std::ofstream list(objects + "/sources.txt");
    // The library's sources, not the tests': the tests' objects made the
    // input so large that the reference tool failed on it.
    for (const char* folder : {"foundation", "component", "trace", "loader", "tarvo", "debug"})
        for (const auto& e : std::filesystem::recursive_directory_iterator(root / folder))
            if (e.path().extension() == ".cpp" && e.path().string().find("/hosts/") == std::string::npos)
                list << e.path().string() << "\n";
    list.close();
    const std::string flags = "-std=c++20 -gdwarf-4 -O2 -fPIC -w -I" + root.string() + " -I" +
        (root / "tests").string() +
        " -DPYX_TEST_SOURCE_DIR=\\\"/\\\" -DPYX_TEST_BINARY_DIR=\\\"/tmp\\\" "
        "-DPYX_SHARED_LIBRARY=\\\"/\\\"";
    const std::string compile = "n=0; while read -r src; do n=$((n+1)); echo \"$n $src\"; done < " + objects +
        "/sources.txt | xargs -P 6 -L 1 sh -c 'g++ " + flags + " -c \"$1\" -o " + objects +
        "/$0.o >/dev/null 2>&1 || true'";
    if (std::system(compile.c_str()) != 0)
        return false;
    const std::string link = "g++ -shared -o " + out + " " + objects +
        "/*.o -Wl,--unresolved-symbols=ignore-all -Wl,--allow-multiple-definition >/dev/null 2>&1";
    const bool linked = std::system(link.c_str()) == 0;
    std::filesystem::remove_all(objects);
    return linked;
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
            r.file = dir + "/libself-dwarf4.so";
            if (!std::filesystem::exists(r.file) && !BuildSelf(dir, r.file))
                std::fprintf(stderr, "building the benchmark input %s failed\n", r.file.c_str());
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

struct Footprint {
    long peakKb = -1; // growth of the resident high-water mark: copies, tree and the load's scratch
    long heldKb = -1; // heap still held after the load, section copies included
    long copiesKb = -1; // the database's section copies
    uint32_t nodes = 0;
};

long HeapBytes()
{
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long>(m.uordblks + m.hblkhd);
}

// Memory of loading in a child process, so that no earlier load's freed
// memory is reused.
Footprint OurFootprint(const Sections& s)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        std::ofstream("/proc/self/clear_refs") << "5"; // reset the high-water mark
        const long base = StatusKb("VmRSS:");
        const long heapBase = HeapBytes();
        Footprint f;
        {
            DWARFInfoDB db;
            LoadAll(s, db);
            f.peakKb = StatusKb("VmHWM:") - base;
            f.heldKb = (HeapBytes() - heapBase) / 1024;
            f.copiesKb = static_cast<long>(db.info.bytes.size() + db.abbrev.bytes.size() + db.loc.bytes.size() +
                                           db.str.bytes.size() + db.rangesSection.bytes.size()) /
                1024;
            f.nodes = db.nodeCount;
        }
        (void)!write(fds[1], &f, sizeof f);
        _exit(0);
    }
    Footprint f;
    close(fds[1]);
    if (read(fds[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f))
        f = Footprint{};
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return f;
}

// Peak resident size (kB) of `llvm-dwarfdump --statistics`, or -1.
// A child forked from this process would count this process's memory in its
// high-water mark (the kernel keeps it across exec), so the tool is started
// from the small /usr/bin/time instead.
long DwarfdumpPeakKb(const std::string& file)
{
    if (access("/usr/bin/time", X_OK) != 0)
        return -1;
    const std::string out = (std::filesystem::temp_directory_path() / "pyx_dwarf_bench" / "dwarfdump.maxrss").string();
    const std::string cmd =
        "/usr/bin/time -f %M -o " + out + " llvm-dwarfdump --statistics " + file + " >/dev/null 2>&1";
    long kb = -1;
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream in(out);
        if (!(in >> kb))
            kb = -1;
    }
    std::filesystem::remove(out);
    return kb;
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
    static const Footprint footprint = OurFootprint(s);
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
    // Goal: peak no more than twice the sections. The tree is what the
    // heap holds after the load beyond the section copies.
    const double sectionsKb = static_cast<double>(s.Total()) / 1024;
    state.counters["nodes"] = footprint.nodes;
    state.counters["peak_growth_MB"] = static_cast<double>(footprint.peakKb) / 1024;
    state.counters["peak_per_sections"] = static_cast<double>(footprint.peakKb) / sectionsKb;
    state.counters["tree_MB"] = static_cast<double>(footprint.heldKb - footprint.copiesKb) / 1024;
    state.counters["tree_per_sections"] = static_cast<double>(footprint.heldKb - footprint.copiesKb) / sectionsKb;
    state.counters["tree_bytes_per_node"] =
        footprint.nodes ? static_cast<double>(footprint.heldKb - footprint.copiesKb) * 1024 / footprint.nodes : 0;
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
