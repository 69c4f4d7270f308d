// The cost of a logged XOBA call against the same call made directly, and
// against the floor of two positioned writes of a call's text (one per half).
#include "debug/xoba/logger/XOBALogger.h"
#include "interfaces/xoba/XOBAAllUnsupported.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

class Target : public XOBAAllUnsupported {
public:
    mdlapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    XOBAReturn_t XOBAExecSetMode(uint32_t mode) override
    {
        last = mode;
        return mdlapi::XOBA_STATUS_OK;
    }
    uint32_t last = 0;
};

std::string scratch()
{
    char tmpl[] = "/tmp/xoba-log-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        std::abort();
    }
    return tmpl;
}

void BM_DirectCall(benchmark::State& state)
{
    Target t;
    mdlapi::XOBA* x = &t;
    benchmark::DoNotOptimize(x);
    for (auto _ : state)
        benchmark::DoNotOptimize(x->XOBAExecSetMode(1));
}

void BM_LoggedCall(benchmark::State& state)
{
    const std::string dir = scratch();
    Target t;
    {
        XOBA2Logger::XOBALogger logger(&t, dir + "/XOBAlog-bench", "");
        // Both paths answer the same before they are timed.
        if (logger.XOBAExecSetMode(2) != t.XOBAExecSetMode(2) || t.last != 2) {
            std::fprintf(stderr, "logged and direct call disagree\n");
            std::abort();
        }
        mdlapi::XOBA* x = &logger;
        for (auto _ : state)
            benchmark::DoNotOptimize(x->XOBAExecSetMode(1));
    }
    std::filesystem::remove_all(dir);
}

void BM_TwoPositionedWrites(benchmark::State& state)
{
    const std::string dir = scratch();
    const int fd = ::open((dir + "/floor.xml").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string first = "    <XOBAExecSetMode call_num=\"1\"\n     call_time=\"0.000001 s\"\n"
                              "     threadId=\"1234567890\">\n    </XOBAExecSetMode>\n";
    const std::string second = "        <return_time>0.000002 s</return_time>\n"
                               "        <execMode_in_>XOBA_EXECMODE_Run</execMode_in_>\n"
                               "        <return>XOBA_STATUS_OK</return>\n    </XOBAExecSetMode>\n"
                               "</XOBAlog-bench-12345>\n";
    off_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(::pwrite(fd, first.data(), first.size(), at));
        benchmark::DoNotOptimize(::pwrite(fd, second.data(), second.size(), at + 100));
        at += 200;
    }
    ::close(fd);
    std::filesystem::remove_all(dir);
}

} // namespace

BENCHMARK(BM_DirectCall);
BENCHMARK(BM_LoggedCall)->Iterations(200000);
BENCHMARK(BM_TwoPositionedWrites)->Iterations(200000);
BENCHMARK_MAIN();
