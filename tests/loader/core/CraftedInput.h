// Crafted inputs that once cost far more than their size: each is kept as a
// seed of the fuzz target that reads it and run once through that target,
// whose processor time and peak memory are measured. Under the address
// sanitizer the memory is the peak of the heap bytes in use, which the
// target reports (fuzz/replay_main.cpp): its resident size holds the
// sanitizer's shadow, guard zones and quarantine as well.
#pragma once

#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace loadertest {

struct TargetRun {
    bool ran = false; // false when the target is not built
    int status = -1;
    double cpuSeconds = 0;
    long peakKiB = 0; // the target process's peak resident size
    long heapPeakKiB = -1; // the peak of its heap in use, where it reports one
    std::string log; // its standard error
};

// Runs the fuzz target once over input in a child process.
inline TargetRun runTargetOnce(const std::string& target, const std::string& input)
{
    TargetRun run;
    const std::string binary = pyxtest::fuzzTargetPath(target);
    if (binary.empty())
        return run;
    run.ran = true;
    const std::string dir = std::string(PYX_TEST_BINARY_DIR) + "/crafted/" + target + "-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const std::string in = dir + "/input", err = dir + "/stderr";
    std::ofstream(in, std::ios::binary) << input;
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open("/dev/null", O_WRONLY);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0)
            dup2(out, 1);
        if (e >= 0)
            dup2(e, 2);
        setenv("PYX_REPLAY_HEAP_PEAK", "1", 1);
        execl(binary.c_str(), binary.c_str(), in.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        run.peakKiB = usage.ru_maxrss;
    }
    std::ifstream log(err, std::ios::binary);
    run.log.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
    const std::string tag = "peak heap bytes: ";
    const size_t at = run.log.rfind(tag);
    if (at != std::string::npos)
        run.heapPeakKiB = std::atol(run.log.c_str() + at + tag.size()) / 1024;
    std::filesystem::remove_all(dir);
    return run;
}

// The crafted input runs cleanly within a second of processor time (a generous
// bound that holds under the sanitizers) and within 20 times its size, and
// 64 MiB at least, of memory above what the target takes for an empty input;
// the faults these cases found cost hundreds to thousands of times their size.
inline void expectReadCheaply(const std::string& target, const std::string& input)
{
    pyxtest::keepFuzzSeeds(target, {input});
    const TargetRun base = runTargetOnce(target, std::string());
    const TargetRun run = runTargetOnce(target, input);
    if (!run.ran)
        FAIL() << "fuzz target " << target << " is not built (ninja fuzz_targets)";
    EXPECT_EQ(run.status, 0) << run.log.substr(0, 4000);
    EXPECT_EQ(run.log.find("ERROR: "), std::string::npos) << run.log.substr(0, 4000);
    EXPECT_EQ(run.log.find("runtime error"), std::string::npos) << run.log.substr(0, 4000);
    EXPECT_LT(run.cpuSeconds, 1.0) << target << " over " << input.size() << " bytes";
    const long allowedKiB = std::max<long>(static_cast<long>(20 * input.size() / 1024), 64 * 1024);
    const bool heap = run.heapPeakKiB >= 0 && base.heapPeakKiB >= 0;
    const long grownKiB = heap ? run.heapPeakKiB - base.heapPeakKiB : run.peakKiB - base.peakKiB;
    EXPECT_LT(grownKiB, allowedKiB) << target << " over " << input.size() << " bytes ("
                                    << (heap ? "heap in use" : "resident size") << ")";
}

} // namespace loadertest
