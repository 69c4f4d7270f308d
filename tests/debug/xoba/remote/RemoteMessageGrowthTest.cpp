// What one debugger message costs the host: the worst message of each
// decoding path of the remote server (frames, connection requests, binds,
// every kind of call argument, answers to callbacks), each sent to the
// server as the plug-in starts it, with the peak of the bytes the process
// holds measured through the sanitizer's allocation hooks.
#include "RemoteServedSimulation.h"
#include "RemoteTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern "C" {
// Weak, so that a build without a sanitizer still links: the address is then null, and
// hooksInstalled tests it before the call.
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                              void (*freeHook)(const volatile void*)) __attribute__((weak));
// Needed because the free hook is handed only a pointer, while the books are kept in bytes.
size_t __sanitizer_get_allocated_size(const volatile void* p) __attribute__((weak));
}

namespace {

using remotetest::PortmapDir;
using remotetest::ServedSimulation;

// Net bytes allocated since the hooks went in. Signed, because a block allocated before that and
// freed after it is subtracted without ever having been added: such a block of 100 bytes can take
// the sum to -100. Only differences between two readings mean anything.
std::atomic<int64_t> g_live{0};
// The highest g_live since measure last set it back to its base.
std::atomic<int64_t> g_peak{0};

// Runs in whichever thread allocates, the server's included, hence the atomics. It must not
// allocate itself, or it would call itself again.
void onMalloc(const volatile void*, size_t n)
{
    // fetch_add returns the sum from before the addition, so n is added once more: 1000 live bytes
    // and a block of 24 give 1024.
    const int64_t now = g_live.fetch_add(static_cast<int64_t>(n)) + static_cast<int64_t>(n);
    int64_t peak = g_peak.load();
    // A failed exchange reloads peak, so the loop ends either when this thread's sum is stored or
    // when another thread has stored one at least as high.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

// Leaves g_peak alone, since a free can only lower the sum.
void onFree(const volatile void* p)
{
    if (p != nullptr)
        g_live.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(p)));
}

// Installs the hooks at the first call and gives the same answer after that. The static keeps the
// three tests from installing them again, which would count each block more than once.
bool hooksInstalled()
{
    // The null checks have to stand before the call, as either symbol may be unresolved.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
        __sanitizer_get_allocated_size != nullptr && __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    return installed;
}

// Little-endian message builder.
struct Msg {
    // The payload alone; Debugger::send puts the frame's length word before it.
    std::vector<uint8_t> b;
    Msg& u8(uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
    // Shifts instead of copying the word, so the order does not depend on the host: 0x01020304 is
    // appended as 04 03 02 01.
    Msg& u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    // The low word goes first, which together with u32 makes all eight bytes little-endian.
    Msg& u64(uint64_t v)
    {
        u32(static_cast<uint32_t>(v));
        return u32(static_cast<uint32_t>(v >> 32));
    }
    Msg& bytes(size_t n, uint8_t v = 0)
    {
        b.insert(b.end(), n, v);
        return *this;
    }
    // Ends the text with a zero byte but writes no count: "top.core0" takes 10 bytes.
    Msg& text(const std::string& t)
    {
        b.insert(b.end(), t.begin(), t.end());
        return u8(0);
    }
    // A counted text of n characters.
    Msg& counted(size_t n)
    {
        // The count includes the closing zero, so a text of n characters takes n + 5 bytes, and
        // counted(0) is a count of 1 and one zero byte. Callers that fill a frame subtract these
        // 5.
        u32(static_cast<uint32_t>(n + 1));
        bytes(n, 'a');
        return u8(0);
    }
    // Takes 16 bytes: a zero word, the space and the 64-bit address.
    Msg& addr(uint32_t space, uint64_t address) { return u32(0).u32(space).u64(address); }
    // n copies of one record, copied in doubling blocks.
    Msg& repeat(const Msg& record, size_t n)
    {
        // Kept as an offset, because the resize below may move the buffer.
        const size_t start = b.size();
        const size_t len = record.b.size();
        if (n == 0 || len == 0)
            return *this;
        b.resize(start + len * n);
        std::memcpy(b.data() + start, record.b.data(), len);
        // Each round copies what is already there, at most doubling it: for n = 5 the copied
        // blocks are 1, 2 and 1 records long after the first. k never exceeds done, so source and
        // destination do not overlap, as memcpy requires.
        for (size_t done = 1; done < n;) {
            const size_t k = std::min(done, n - done);
            std::memcpy(b.data() + start + done * len, b.data() + start, k * len);
            done += k;
        }
        return *this;
    }
};

// The largest frame; a quarter of it under the thread sanitizer, whose
// memory accesses are slow (the multiples do not depend on the size).
#if defined(__SANITIZE_THREAD__)
constexpr size_t kFrameMax = mdlapi::XOBA_MAX_FRAME_PAYLOAD / 4;
#else
constexpr size_t kFrameMax = mdlapi::XOBA_MAX_FRAME_PAYLOAD;
#endif

// The largest payload a frame may carry, counting the words before it.
size_t fill(size_t used) { return kFrameMax - used; }

// One blocking client connection, driven from the test's thread. It lives in the same process as
// the server, so whatever it allocates while a message is measured would count as the server's
// growth.
class Debugger {
public:
    explicit Debugger(uint32_t port) : fd(remotetest::connectLoopback(port))
    {
        // Twenty seconds without data make a read fail, so a server that does not answer fails the
        // case instead of hanging the test.
        timeval tv{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // The server speaks first: a new connection gets a frame of 8 bytes, which has to be read
        // here or it would be taken for the answer to the first request.
        ok = fd >= 0 && readFrame() == 8;
    }
    ~Debugger()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // The length word does not count itself, which is why measure adds 4 to the message's size.
    // False if either part could not be sent.
    bool send(const std::vector<uint8_t>& payload)
    {
        const uint32_t n = static_cast<uint32_t>(payload.size());
        return remotetest::sendAll(fd, &n, 4) && remotetest::sendAll(fd, payload.data(), payload.size());
    }
    // Reads one frame into a fixed buffer (no allocation); its size, or -1.
    int64_t readFrame(std::vector<uint8_t>* head = nullptr)
    {
        uint32_t n = 0;
        if (!remotetest::recvAll(fd, &n, 4))
            return -1;
        // Static, so that draining an answer touches neither the heap nor much of the stack. It is
        // shared by all Debugger objects, so two threads must not read at once.
        static uint8_t sink[1 << 16];
        size_t left = n;
        bool first = true;
        while (left > 0) {
            // A frame larger than the buffer is drained in pieces: 150000 bytes take reads of
            // 65536, 65536 and 18928.
            const size_t k = std::min(left, sizeof sink);
            if (!remotetest::recvAll(fd, sink, k))
                return -1;
            // Keeps at most the first 16 bytes. This assignment allocates, so measure passes no
            // head when it reads the answer it is measuring.
            if (first && head != nullptr)
                head->assign(sink, sink + std::min<size_t>(k, 16));
            first = false;
            left -= k;
        }
        return n;
    }
    // Kind 7 followed by the name. It has to succeed before calls to a target are sent on this
    // connection.
    bool bind(const char* name)
    {
        Msg m;
        m.u32(7).text(name);
        std::vector<uint8_t> head;
        return send(m.b) && readFrame(&head) == 8;
    }
    // Sends the version as a counted command in call 6. The count includes the closing zero that
    // text appends: "TVDI_VERSION 7.0" has 16 characters, so 17 is written.
    bool version(const char* v)
    {
        Msg m;
        const std::string cmd = std::string("TVDI_VERSION ") + v;
        m.u32(0).u32(6).u32(static_cast<uint32_t>(cmd.size() + 1)).text(cmd).u32(0);
        return send(m.b) && readFrame() == 12;
    }
    // Owned: the destructor closes it, so a Debugger must not be copied.
    int fd;
    bool ok = false;
};

// Selects the cases of one test; measure skips those of the other groups.
enum class Group { Frames, Records, Counts };

// Filled by position in cases(), so the order of the fields matters. The last two have defaults,
// and a case that sets its allowance must spell out answered as well.
struct Case {
    Group group;
    const char* path;
    const char* target; // the name bound, or null for an unbound channel
    std::function<std::vector<uint8_t>()> message; // made when it is sent
    // False where no answer is due; measure then needs another way to tell that the message was
    // handled.
    bool answered = true;
    // Bytes that the server may hold whatever the message's size: records a
    // request sizes by its count (the array budget) and the replies' room.
    size_t allowance = 256 << 10;
};

// The size up to which a request's count may make the server prepare records: 4 MiB.
constexpr size_t kBudget = 4u << 20;

// Builds the table but none of the messages, so that the many frames of nearly full size do not
// exist at the same time. The lambdas run after this function has returned and therefore capture
// by copy.
std::vector<Case> cases()
{
    std::vector<Case> c;
    // The start of a call or connection request: a zero word and the id, 8 bytes in all, hence
    // fill(8) where only padding follows.
    auto call = [](uint32_t id) {
        Msg m;
        m.u32(0).u32(id);
        return m;
    };
    // The budget and 1 MiB of room for the rest, 5242880 bytes, for requests whose records may
    // take up the budget.
    const size_t counted = kBudget + (1 << 20);
    // Frames.
    c.push_back({Group::Frames, "frame of an unknown kind, unbound", nullptr,
                 [] { return Msg().u32(5).bytes(fill(4)).b; }, false});
    c.push_back({Group::Frames, "frame of an unknown kind, bound", "top.core0",
                 [] { return Msg().u32(9).bytes(fill(4)).b; }, false});
    // Unlike a frame of an unknown kind, a call of an unknown id has to be answered.
    c.push_back({Group::Frames, "call of an unknown id", "top.core0", [=] { return call(172).bytes(fill(8)).b; }});
    // Connection requests and binds.
    c.push_back(
        {Group::Frames, "connection request of an unknown id", nullptr, [=] { return call(12).bytes(fill(8)).b; }});
    c.push_back({Group::Frames, "connection request: list of kind 8", nullptr,
                 [=] { return call(6).u32(0).bytes(fill(12)).b; }});
    // No zero byte anywhere in the payload, so a search for the name's end runs to the end of the
    // frame.
    c.push_back({Group::Frames, "bind to a name without its end", nullptr,
                 [] { return Msg().u32(7).bytes(fill(4), 'n').b; }, false});
    // The same name with its end: 4 bytes for the kind and 1 for the zero leave fill(5)
    // characters.
    c.push_back({Group::Frames, "bind to an unknown name", nullptr,
                 [] { return Msg().u32(7).bytes(fill(5), 'n').u8(0).b; }, false});
    // Texts in calls.
    c.push_back(
        {Group::Frames, "parameter info by name", "top.core0", [=] { return call(143).counted(fill(12) - 5).b; }});
    // The subtraction covers all that surrounds the text: 8 bytes of header, the text with its 5
    // extra bytes, two flag bytes and an empty counted text of 5 come to 7 bytes less than
    // kFrameMax.
    c.push_back({Group::Frames, "application loaded", "top.core0",
                 [=] { return call(140).counted(fill(22) - 5).u8(0).u8(0).counted(0).b; }});
    c.push_back({Group::Frames, "address of a source line", "top.core0",
                 [=] { return call(157).counted(fill(16) - 5).u32(1).b; }});
    c.push_back(
        {Group::Frames, "profiled resource", "top.core0", [=] { return call(146).counted(fill(16) - 5).u32(1).b; }});
    c.push_back({Group::Frames, "bypass command of the largest length", "top.core0",
                 [=] { return call(6).u32(100000).bytes(99999, 'c').u8(0).u32(64).b; }});
    // The count claims far more than the frame carries, so the server has to go by the bytes that
    // arrived.
    c.push_back({Group::Frames, "bypass command over the largest length", "top.core0",
                 [=] { return call(6).u32(0xFFFFFFFF).bytes(fill(16), 'c').b; }});
    c.push_back({Group::Frames, "memory written", "top.core0", [=] {
                     const uint32_t n = static_cast<uint32_t>(kFrameMax - 40);
                     return call(24).addr(0, 0).u32(n).u32(1).bytes(n).u8(0).b;
                 }});
    // Claims nearly 4 GiB but brings 1000 bytes. With the default allowance, a buffer sized by the
    // claim would break the bound.
    c.push_back({Group::Frames, "memory write cut short", "top.core0",
                 [=] { return call(24).addr(0, 0).u32(0xFFFFFFFF).u32(1).bytes(1000).b; }});
    // The count is the room divided by 11, rounded down, so at 11 bytes an entry the count never
    // claims more than the bytes that follow.
    c.push_back({Group::Frames, "cache lines written", "top.core0", [=] {
                     return call(100).u32(1).u64(0).u32(static_cast<uint32_t>((kFrameMax - 40) / 11)).bytes(fill(40)).b;
                 }});
    // Records carried by calls, as many as a frame holds.
    c.push_back({Group::Records, "registers written", "top.core0", [=] {
                     Msg m = call(30);
                     const uint32_t n = static_cast<uint32_t>((kFrameMax - 16) / 27);
                     m.u32(n);
                     m.repeat(Msg().u32(9).bytes(16).u8(0).u8(0).u8(0).u32(0), n);
                     return m.u32(0).b;
                 }});
    c.push_back({Group::Records, "registers read", "top.core0", [=] {
                     Msg m = call(31);
                     const uint32_t n = static_cast<uint32_t>((kFrameMax - 16) / 27);
                     m.u32(n);
                     m.repeat(Msg().u32(4).bytes(16).u8(0).u8(0).u8(0).u32(0), n);
                     return m.u8(0).b;
                 }});
    c.push_back({Group::Records, "register read cut short", "top.core0",
                 [=] { return call(31).u32(0xFFFFFFFF).bytes(1000).b; }});
    // A value takes 17 bytes on the wire but a whole XOBAParameterValue_t in an array. The count
    // is chosen so that this array just fits the budget, which the message's own size would not
    // pay for; hence the larger allowance.
    c.push_back({Group::Records, "parameters set (the budget's worth)", "top.core0",
                 [=] {
                     // As many values as the budget holds, each as short as the wire allows.
                     Msg m = call(103);
                     const uint32_t n = static_cast<uint32_t>(kBudget / sizeof(mdlapi::XOBAParameterValue_t));
                     m.u32(n);
                     m.repeat(Msg().u32(5).u32(3).u64(7).u8(0), n);
                     return m.b;
                 },
                 true, counted});
    // The same 17-byte values, but as many as the frame holds and with the default allowance, so
    // the growth has to be covered by the message and its answer.
    c.push_back({Group::Records, "parameters set (a full frame)", "top.core0", [=] {
                     Msg m = call(103);
                     const uint32_t n = static_cast<uint32_t>((kFrameMax - 16) / 17);
                     m.u32(n);
                     m.repeat(Msg().u32(5).u32(3).u64(7).u8(0), n);
                     return m.b;
                 }});
    // Carries no count: the values simply run on until the frame ends, so the server cannot know
    // beforehand how many there are.
    c.push_back({Group::Records, "factory instantiation without an end", "_BROKER_CHANNEL_",
                 [=] {
                     Msg m = call(171).u64(1);
                     const uint32_t n = static_cast<uint32_t>((kFrameMax - 64) / 17);
                     m.repeat(Msg().u32(5).u32(3).u64(7).u8(0), n);
                     return m.b;
                 },
                 true, counted});
    c.push_back({Group::Records, "profiling set-up", "top.core0", [=] {
                     Msg m = call(32).u32(1);
                     const uint32_t n = static_cast<uint32_t>((kFrameMax - 16) / 28);
                     m.u32(n);
                     m.repeat(Msg().u32(1).u32(2).u32(3).u64(4).u64(5), n);
                     return m.b;
                 }});
    c.push_back({Group::Records, "profiled memory accesses set", "top.core0", [=] {
                     Msg m = call(122).addr(0, 0);
                     const uint32_t n = static_cast<uint32_t>((kFrameMax - 32) / 24);
                     m.u32(n);
                     m.repeat(Msg().u64(3).u64(1).u64(2), n);
                     return m.b;
                 }});
    c.push_back({Group::Records, "instruction frequencies asked", "top.core0",
                 [=] {
                     const uint32_t n = static_cast<uint32_t>((kFrameMax - 12) / 4);
                     return call(127).u32(n).bytes(static_cast<size_t>(n) * 4).b;
                 },
                 true, counted});
    c.push_back({Group::Records, "instruction frequencies set", "top.core0", [=] {
                     const uint32_t n = static_cast<uint32_t>((kFrameMax - 12) / 12);
                     return call(128).u32(n).bytes(static_cast<size_t>(n) * 12).b;
                 }});
    // Calls that size what they prepare by a count.
    const struct {
        uint32_t id;
        const char* path;
    } lists[] = {
        {7, "breakpoint list asked for the most records"},  {11, "execution modes asked for the most records"},
        {12, "reset levels asked for the most records"},    {19, "exceptions asked for the most records"},
        {21, "pipeline stages asked for the most records"}, {22, "memory spaces asked for the most records"},
        {26, "overlays asked for the most records"},        {27, "register groups asked for the most records"},
        {102, "parameters asked for the most records"},     {110, "pipeline stage fields asked for the most records"},
        {142, "committed PCs asked for the most records"}};
    // Sixteen bytes that ask for 4294967295 records. Each closure keeps its own copy of the id, as
    // l is gone by the time it runs.
    for (const auto& l : lists)
        c.push_back({Group::Counts, l.path, "top.core0", [=, id = l.id] { return call(id).u32(0).u32(0xFFFFFFFF).b; },
                     true, counted});
    c.push_back({Group::Counts, "register map asked for the most records", "top.core0",
                 [=] { return call(28).u32(0).u32(0).u32(0xFFFFFFFF).b; }, true, counted});
    c.push_back({Group::Counts, "memory blocks asked for the most records", "top.core0",
                 [=] { return call(23).u32(0).u32(0).u32(0xFFFFFFFF).b; }, true, counted});
    for (uint32_t id : {1u, 2u, 4u, 9u, 11u})
        c.push_back({Group::Counts, "connection request of a few bytes", nullptr, [=] { return call(id).b; }});
    c.push_back({Group::Counts, "parameter values asked for the most", "top.core0",
                 [=] { return call(144).u32(0xFFFFFFFF).b; }, true, counted});
    c.push_back({Group::Counts, "loaded applications of the largest sizes", "top.core0",
                 [=] { return call(139).u32(0).u32(0xFFFFFFFF).u32(0xFFFF).u32(0xFFFF).b; }, true, counted});
    // This length and the 32 MiB below lie above kBudget and keep the default allowance, so a
    // buffer of the length asked for would fail the case.
    c.push_back(
        {Group::Counts, "error text of the largest length", "top.core0", [=] { return call(3).u32(0xFFFFFFFF).b; }});
    c.push_back({Group::Counts, "error text of 32 MiB", "top.core0", [=] { return call(3).u32(32u << 20).b; }});
    // Exactly the budget, so here the text may be prepared in full and the larger allowance
    // applies.
    c.push_back({Group::Counts, "error text of the budget's length", "top.core0",
                 [=] { return call(3).u32(kBudget).b; }, true, counted});
    c.push_back({Group::Counts, "disassembly of the most lines", "top.core0",
                 [=] { return call(158).u32(0).u64(0).u32(0).u32(0xFFFFFFFF).b; }, true, counted});
    return c;
}

// Each message's growth of the host is bounded by four times the message
// and its answer, and (for requests that size arrays by a count) by
// the array budget. The table printed holds the figures per path.
void measure(Group group)
{
    if (!hooksInstalled())
        GTEST_SKIP() << "needs the sanitizer's allocation hooks";
    // Has to come before the simulation: TOLVARPATH must be set when the server starts, and the
    // directory must outlive the server, which is destroyed first.
    PortmapDir dir;
    ServedSimulation s;
    // A failed ASSERT leaves measure at once; the destructor of s then stops the server.
    ASSERT_EQ(s.start(), mdlapi::XOBA_STATUS_OK);
    const uint32_t port = static_cast<uint32_t>(s.plugin->serverPort());
    std::printf("%-52s %12s %12s %12s %8s\n", "path", "message", "answer", "growth", "multiple");
    for (Case& c : cases()) {
        if (c.group != group)
            continue;
        // A new connection for each case, so that what a message does to its channel cannot affect
        // the next one.
        Debugger d(port);
        ASSERT_TRUE(d.ok) << c.path;
        if (c.target != nullptr) {
            ASSERT_TRUE(d.bind(c.target)) << c.path;
            ASSERT_TRUE(d.version("7.0")) << c.path;
        }
        // Built before the base is read, so its own bytes are part of the base and not of the
        // growth.
        std::vector<uint8_t> message = c.message();
        // Lets the server finish what the bind and the version left to do, so that the base is a
        // settled figure.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int64_t base = g_live.load();
        // Forgets the peaks of the set-up and of earlier cases; without this a former maximum
        // would be reported as this message's growth.
        g_peak.store(base);
        ASSERT_TRUE(d.send(message)) << c.path;
        int64_t answer = 0;
        if (c.answered) {
            answer = d.readFrame();
            // Also catches the -1 of a closed connection or a timeout.
            ASSERT_GE(answer, 8) << c.path;
        } else if (c.target == nullptr) {
            // Nothing comes back: a heartbeat after it shows it was read.
            Msg hb;
            // Sent on the same connection, so it is read after the message. Its answer is not
            // added to the sizes, which keeps the bound the tighter one.
            hb.u32(0).u32(3);
            ASSERT_TRUE(d.send(hb.b));
            ASSERT_EQ(d.readFrame(), 12) << c.path;
        } else {
            // A bound channel has no such heartbeat here, so the server just gets time to take in
            // the frame.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Taken from the peak and not from the live bytes, so that buffers already freed again are
        // counted too.
        const int64_t growth = g_peak.load() - base;
        const size_t size = message.size() + 4;
        message = {};
        const double multiple = static_cast<double>(growth) / static_cast<double>(size + static_cast<size_t>(answer));
        std::printf("%-52s %12zu %12lld %12lld %8.2f\n", c.path, size, static_cast<long long>(answer),
                    static_cast<long long>(growth), multiple);
        // For a request of 16 bytes with the larger allowance and an answer of 12, the limit is 4
        // * (20 + 12) + 5242880 = 5243008 bytes. EXPECT lets the remaining paths be measured after
        // a failure.
        EXPECT_LE(growth, static_cast<int64_t>(4 * (size + static_cast<size_t>(answer)) + c.allowance))
            << c.path << ": " << growth << " bytes for a message of " << size << " and an answer of " << answer;
    }
    s.stop();
}

// Frames of the largest size on each path, and the texts and blocks of calls.
TEST(RemoteMessageGrowth, FramesAndTextsCostASmallMultipleOfTheirSize) { measure(Group::Frames); }

// Records that calls carry, as many as a frame holds.
TEST(RemoteMessageGrowth, RecordsInACallCostASmallMultipleOfTheirWireSize) { measure(Group::Records); }

// A call of a few bytes that asks for as many records as it likes.
TEST(RemoteMessageGrowth, CountsInACallCostAtMostTheArrayBudget) { measure(Group::Counts); }

} // namespace
