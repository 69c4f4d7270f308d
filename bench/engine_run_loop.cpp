// The loop program (10,001,003 instructions) on the sample core, run by the
// full SystemC host and engine, against the same core under a bare sc_main
// with sc_start() and none of the library's phases. The goal is about the run
// loop: each child reports the wall time of its core's loop, from the first
// instruction to the halt, and that is the time measured (start-up, SystemC
// elaboration and the engine's phases are outside it). SystemC elaborates
// once per process, so each iteration is one child process. Goal: the full
// run's loop within 1.05x of the bare one (the run without the prefetch
// plug-in compares the same work).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string program = std::string(PYX_TOY_PROGRAMS) + "/loop.elf";

// Runs argv with its output in a temporary file; the exit status and the output.
// extraEnv: "NAME=value" entries put before the inherited environment.
std::pair<int, std::string> runChild(std::vector<std::string> args, std::vector<std::string> extraEnv = {})
{
    std::vector<char*> env;
    for (std::string& e : extraEnv)
        env.push_back(e.data());
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    env.push_back(nullptr);
    char path[] = "/tmp/pyx_bench_XXXXXX";
    const int fd = mkstemp(path);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_adddup2(&actions, fd, 2);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    std::string out;
    if (FILE* f = std::fopen(path, "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        std::fclose(f);
    }
    close(fd);
    unlink(path);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The loop time the child printed after key, in seconds; < 0 when missing.
double loopSeconds(const std::string& out, const std::string& key)
{
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(key + "([0-9]+)")))
        return -1;
    return std::stod(m[1]) / 1e9;
}

void run(benchmark::State& state, std::vector<std::string> args, const std::string& expect, const std::string& key,
         std::vector<std::string> extraEnv = {})
{
    const auto first = runChild(args, extraEnv);
    if (first.first != 0 || first.second.find(expect) == std::string::npos || loopSeconds(first.second, key) < 0) {
        state.SkipWithError(("unexpected result: " + first.second).c_str());
        return;
    }
    double fastest = 0;
    for (auto _ : state) {
        const auto r = runChild(args, extraEnv);
        const double s = loopSeconds(r.second, key);
        if (r.first != 0 || s < 0) {
            state.SkipWithError(("unexpected result: " + r.second).c_str());
            break;
        }
        state.SetIterationTime(s);
        if (fastest == 0 || s < fastest)
            fastest = s;
    }
    state.SetItemsProcessed(state.iterations() * 10001003LL);
    // On a shared machine the mean takes in whatever else runs; the fastest
    // loop is the one closest to what the loop itself costs.
    state.counters["fastest_ms"] = fastest * 1e3;
}

void BM_BareScMain(benchmark::State& state) { run(state, {PYX_TOY_BARE, program}, "count 10001003", "loop_ns "); }
// The full host loads the built-in instruction-prefetch plug-in, which the
// core then asks at every fetch: the default run, and the run without it
// (ORRERY_DISABLE_TA), which leaves the engine's own cost alone.
void BM_FullHostAndEngine(benchmark::State& state)
{
    run(state, {PYX_TOY_PLATFORM, "--summary", program}, "\"count\": 10001003", "\"loop_ns\": ");
}
void BM_FullHostAndEngineWithoutPrefetch(benchmark::State& state)
{
    run(state, {PYX_TOY_PLATFORM, "--summary", program}, "\"count\": 10001003",
        "\"loop_ns\": ", {"ORRERY_DISABLE_TA=1"});
}

} // namespace

BENCHMARK(BM_BareScMain)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_FullHostAndEngine)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_FullHostAndEngineWithoutPrefetch)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

BENCHMARK_MAIN();
