/* Preloaded into a host under test (LD_PRELOAD), built when the test runs.
   A thread whose send() put out bytes that hold every text of LATE_LOOK_TEXTS
   (texts separated by newlines) stops for LATE_LOOK_MS milliseconds (100 by
   default) at its next clock_gettime(), once the send has returned and its
   locks are free: a thread busy, or preempted, right after it sent a request.
   The peer's answer, and what the peer sent before it, arrive before that
   thread looks for the answer. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>

typedef ssize_t (*SendFunction)(int, const void*, size_t, int);
typedef int (*ClockFunction)(clockid_t, struct timespec*);

static __thread int lookDue;

static int holdsAll(const char* data, size_t n, const char* texts)
{
    while (*texts) {
        const char* end = strchr(texts, '\n');
        const size_t len = end ? (size_t)(end - texts) : strlen(texts);
        if (len && !memmem(data, n, texts, len))
            return 0;
        texts += len + (end != NULL);
    }
    return 1;
}

ssize_t send(int fd, const void* data, size_t n, int flags)
{
    static SendFunction realSend;
    if (!realSend)
        realSend = (SendFunction)dlsym(RTLD_NEXT, "send");
    const ssize_t sent = realSend(fd, data, n, flags);
    const char* texts = getenv("LATE_LOOK_TEXTS");
    if (sent > 0 && texts && *texts && holdsAll((const char*)data, (size_t)sent, texts))
        lookDue = 1;
    return sent;
}

int clock_gettime(clockid_t clock, struct timespec* t)
{
    static ClockFunction realClock;
    if (!realClock)
        realClock = (ClockFunction)dlsym(RTLD_NEXT, "clock_gettime");
    if (lookDue) {
        lookDue = 0;
        const char* text = getenv("LATE_LOOK_MS");
        const long ms = text ? atol(text) : 100;
        struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
        while (nanosleep(&left, &left) != 0) {
        }
    }
    return realClock(clock, t);
}
