// Standard output goes to /dev/null while one of these lives, so lines that
// plug-ins print do not mix with the benchmark's table.
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace pyxbench {

class QuietStdout {
public:
    QuietStdout()
    {
        std::fflush(stdout);
        saved = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved;
};

} // namespace pyxbench
