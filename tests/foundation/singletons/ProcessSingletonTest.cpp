// Once-per-process records across library copies and processes, page memory, global data and the parameter log.
#include "foundation/singletons/GlobalData.h"
#include "foundation/singletons/ObjectRegistry.h"
#include "foundation/singletons/PageMemory.h"
#include "foundation/singletons/TachramConfig.h"
#include "foundation/singletons/ProcessSingleton.h"

#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves the declaration of environ to the program; Child copies it to build the environment
// it passes on.
extern char** environ;
namespace fs = std::filesystem;
using namespace ProcessSingleton;
using namespace std::chrono_literals;

struct PyxTestRecord {
    uint64_t value = 42;
};
// Shares its registered name with PyxTestRecord but asks for 128 bytes instead of 64, which is the
// conflict the type mismatch test needs. Do not align the two sizes.
struct PyxTestRecordWide {
    uint64_t value = 7;
};
struct PyxTestLongName {
    uint64_t value = 5;
};
template <>
struct ProcessSingleton::Traits<PyxTestRecord> {
    static constexpr const char* name = "PyxTestRecord";
    // The registry entry reports this figure, 64, and not the 8 bytes that the struct itself
    // occupies.
    static constexpr size_t size = 64;
};
template <>
struct ProcessSingleton::Traits<PyxTestRecordWide> {
    static constexpr const char* name = "PyxTestRecord";
    static constexpr size_t size = 128;
};
template <>
struct ProcessSingleton::Traits<PyxTestLongName> {
    // With its terminator the name takes 24 bytes. A test reads it back whole from the registry
    // entry, so shortening it would weaken that check.
    static constexpr const char* name = "abcdefghijklmnopqrstuvw"; // 23 characters
    static constexpr size_t size = 8;
};

namespace {

// A record under a name chosen at run time.
class NamedRecord : public PointerBase {
public:
    // The name is initialised before acquire runs, and by then the object's dynamic type is
    // NamedRecord, so a virtual call made from acquire reaches the overrides below.
    explicit NamedRecord(std::string n) : name(std::move(n)) { acquire(name.c_str(), 16); }
    ~NamedRecord() override
    {
        // Release must pass the same name and size as acquire, and has to happen here while the
        // name member still exists. Without an object there is nothing to give back.
        if (object)
            release(name.c_str(), 16);
    }
    std::string name;

protected:
    void constructObject() override {}
    void destroyObject() override {}
};

// The output is returned whatever the exit status was; a caller that cares about failure passes a
// pointer for it.
std::string run(const std::string& cmd, int* status = nullptr)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(cmd, true);
    if (status)
        *status = r.status;
    return r.output;
}

// A file that cannot be opened yields an empty string, so code that polls a file just finds no
// match and tries again.
std::string slurp(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// This test binary again, running one ProcessSingletonChildScenario test.
struct Child {
    // -1 means there is no process left to reap. Code that calls waitpid on this pid itself must
    // reset the field, or the destructor would signal a number that may by then belong to another
    // process.
    pid_t pid = -1;
    std::string out;
    std::string releaseFile;

    // The mode is the name of a scenario test, such as "Hold", and goes into the gtest filter.
    // Entries of env have the form NAME=value.
    Child(const std::string& mode, const std::string& suffix, std::vector<std::string> env = {})
    {
        static int serial = 0;
        // The parent's pid keeps concurrent test runs apart, and the serial number keeps apart the
        // children of one run.
        const std::string tag = "/tmp/pyx-child-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
        out = tag + ".out";
        releaseFile = tag + ".release";
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e)
            envs.emplace_back(*e);
        envs.push_back("PYX_CHILD_SUFFIX=" + suffix);
        envs.push_back("PYX_CHILD_RELEASE=" + releaseFile);
        envs.insert(envs.end(), env.begin(), env.end());
        // These pointers refer to the strings inside envs, so envs must be complete before this
        // point: a later push_back could move the strings and leave the pointers dangling.
        std::vector<char*> envp;
        for (auto& s : envs)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        // Resolving the link finds the running binary however it was started.
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=ProcessSingletonChildScenario." + mode;
        char* argv[] = {self.data(), filter.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The open has to come before the dup2 action. Descriptor 2 then shares the file offset of
        // descriptor 1, so warnings and printed lines follow one another in the file instead of
        // overwriting each other.
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        posix_spawn(&pid, self.c_str(), &fa, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&fa);
    }
    // Polls the output file until the text appears and returns false once the limit has passed.
    // Only text that the child has flushed can be seen, so the scenarios flush after the lines
    // that are waited for.
    bool waitFor(const std::string& text, std::chrono::milliseconds limit = 20s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (slurp(out).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    // The temporary stream is closed at the end of the statement. The child tests whether the file
    // exists and does not read its content.
    void letGo() { std::ofstream(releaseFile) << "go"; }
    // Blocks until the child ends. A normal exit gives its exit code, a fatal signal gives 128
    // plus the signal number, so SIGKILL (9) gives 137. Resetting pid keeps the destructor from
    // reaping a second time.
    int finish()
    {
        int st = 0;
        waitpid(pid, &st, 0);
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    std::string output() const { return slurp(out); }
    ~Child()
    {
        // A failed ASSERT leaves a test early with its children still running. SIGKILL also ends a
        // child that is stopped by SIGSTOP, so the waitpid after it returns.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        fs::remove(out);
        fs::remove(releaseFile);
    }
};

// The pid gives concurrent runs their own segments: "stop" in process 1234 becomes
// "-pyxtest-stop-1234".
std::string uniqueSuffix(const char* what) { return std::string("-pyxtest-") + what + "-" + std::to_string(getpid()); }

// Leaves this process switched to the given suffix, because segmentName() is derived from it.
// Results of the unlink calls are ignored, so names that are already gone do no harm. The lock is
// a semaphore under the segment's name plus "_lk".
void removeSegment(const std::string& suffix)
{
    setSegmentSuffixForTesting(suffix);
    shm_unlink(segmentName().c_str());
    sem_unlink((segmentName() + "_lk").c_str());
}

// Compares the table with the expected pids through a script that reads the segment from outside.
// Returns "OK" or else the script's output, so a failed EXPECT_EQ shows what was found. Also
// switches this process to the suffix.
std::string checkTable(const std::string& suffix, const std::vector<pid_t>& pids)
{
    setSegmentSuffixForTesting(suffix);
    std::string list;
    for (pid_t p : pids)
        list += (list.empty() ? "" : ",") + std::to_string(p);
    int status = 0;
    // substr(1) drops the leading slash of the segment name. The pids are passed joined by commas,
    // such as '120,121'.
    const std::string out = run(
        pyxtest::pythonPeer("object_table.py") + " '" + segmentName().substr(1) + "' --pids '" + list + "'", &status);
    return status == 0 ? "OK" : out;
}

// The system call the main thread of pid blocks in and its first argument
// (empty when it runs), and how often that thread has gone to sleep.
struct ThreadWait {
    long call = -1;
    std::string firstArgument;
    // The kernel only ever raises this count, so a larger value on the same futex means that the
    // thread woke and slept again.
    unsigned long sleeps = 0;
};

ThreadWait threadWait(pid_t pid)
{
    ThreadWait w;
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
    std::ifstream calls(task + "/syscall");
    std::string call;
    // A blocked thread's file starts with the call number, followed by the arguments in
    // hexadecimal; a futex wait on x86-64 reads "202 0x7f...". For "running", for "-1" and for a
    // process that has gone, the defaults stay in place.
    if (calls >> call && call != "running" && call != "-1") {
        w.call = std::stol(call);
        calls >> w.firstArgument;
    }
    std::ifstream status(task + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            w.sleeps = std::stoul(line.substr(line.find(':') + 1));
    return w;
}

// Waits until pid has blocked on one futex, woken, and blocked on the same
// futex again: a taker that saw its lock wait time out and went on waiting.
bool waitedTwiceOnOneFutex(pid_t pid, std::chrono::milliseconds limit = 20s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    ThreadWait first;
    while (std::chrono::steady_clock::now() < end) {
        const ThreadWait w = threadWait(pid);
        if (w.call == SYS_futex) {
            // A different futex restarts the comparison, so an unrelated wait during startup does
            // not count. If futex A is seen with 5 sleeps and then B with 8, B becomes the
            // reference, and the function succeeds once B is seen with 9 or more.
            if (first.call != SYS_futex || w.firstArgument != first.firstArgument)
                first = w;
            else if (w.sleeps > first.sleeps)
                return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

void waitForRelease()
{
    const char* f = getenv("PYX_CHILD_RELEASE");
    // At most 3000 waits of 10 ms, about 30 seconds, after which the child carries on by itself;
    // it does not linger for good when its parent has died. The variable must be set, which Child
    // does along with the suffix.
    for (int i = 0; i < 3000 && !fs::exists(f); ++i)
        std::this_thread::sleep_for(10ms);
}

// In an ordinary run of the whole binary the variable is unset and the scenarios skip themselves.
bool isChild() { return getenv("PYX_CHILD_SUFFIX") != nullptr; }

} // namespace

// ---- child scenarios, run only by the tests below

TEST(ProcessSingletonChildScenario, Hold)
{
    if (!isChild())
        GTEST_SKIP();
    // The suffix must be set before the first Pointer, otherwise the child would open a segment
    // under another name.
    setSegmentSuffixForTesting(getenv("PYX_CHILD_SUFFIX"));
    Pointer<PyxTestRecord> p;
    std::printf("ready value=%llu\n", static_cast<unsigned long long>(p->value));
    // Standard output is a file here and therefore fully buffered. Without the flush the parent
    // would not see the line until the child exits, while the child waits for the parent.
    std::fflush(stdout);
    waitForRelease();
}

TEST(ProcessSingletonChildScenario, HoldTable)
{
    if (!isChild())
        GTEST_SKIP();
    setSegmentSuffixForTesting(getenv("PYX_CHILD_SUFFIX"));
    // The table's lock is held from open to close, so this child keeps other processes out while
    // it waits for its release file.
    GlobalPointer* t = GlobalPointer::open();
    ASSERT_NE(t, nullptr);
    std::printf("holding\n");
    std::fflush(stdout);
    waitForRelease();
    // The time is taken before close gives up the lock, so a taker that respected the lock cannot
    // show an earlier one. The system clock is used because the two stamps come from different
    // processes.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::printf("released-at=%lld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
    std::fflush(stdout);
    GlobalPointer::close(t);
}

TEST(ProcessSingletonChildScenario, TakeTable)
{
    if (!isChild())
        GTEST_SKIP();
    setSegmentSuffixForTesting(getenv("PYX_CHILD_SUFFIX"));
    GlobalPointer* t = GlobalPointer::open();
    ASSERT_NE(t, nullptr);
    // Read as soon as open returns, while the lock is held, for comparison with the holder's
    // stamp.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::printf("taken-at=%lld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
    GlobalPointer::close(t);
}

TEST(ProcessSingletonChildScenario, External)
{
    if (!isChild())
        GTEST_SKIP();
    setSegmentSuffixForTesting(getenv("PYX_CHILD_SUFFIX"));
    {
        Pointer<PyxTestRecord> p;
        // A second pointer to the same record raises its reference count to 2 without adding an
        // entry, which the line printed below makes visible.
        Pointer<PyxTestRecord> q;
        std::printf("external=%d same=%d\n", p.external != nullptr, p.get() == q.get());
        if (p.external) {
            // The cast relies on the external library's table having the layout of ObjectRegistry.
            // Entry 0 can be read because the pointers above have put their record there and are
            // still alive.
            auto* table = static_cast<ObjectRegistry*>(p.external->entry());
            std::printf("entries=%llu name=%s count=%llu\n", static_cast<unsigned long long>(table->count),
                        table->entries[0].name, static_cast<unsigned long long>(table->entries[0].refCount));
        }
    }
    std::fflush(stdout);
}

// ---- tests

TEST(PageMemory, AllocationProtectionAndMachineQueries)
{
    const size_t page = vq::page_size();
    EXPECT_EQ(page, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    auto* p = static_cast<unsigned char*>(vq::page_alloc(3 * page, vq::PAGE_READ_WRITE));
    ASSERT_NE(p, nullptr);
    // Reading the last byte of the third page shows that the whole range is mapped and filled with
    // zeros.
    EXPECT_EQ(p[3 * page - 1], 0u);
    // The write has to come before the first page is made read-only; afterwards it would fault.
    p[0] = 1;
    EXPECT_TRUE(vq::page_protect(p, page, vq::PAGE_READ));
    EXPECT_TRUE(vq::page_advise(p, 3 * page, true));
    vq::flush_icache(p, page);
    EXPECT_TRUE(vq::page_free(p, 3 * page));
    // 2 to the power of 62 bytes is beyond the usable address space, so this checks that failure
    // is reported as null.
    EXPECT_EQ(vq::page_alloc(size_t(1) << 62, vq::PAGE_READ_WRITE), nullptr);
    EXPECT_GT(vq::physical_memory_size(), uint64_t(1) << 24);
    EXPECT_EQ(vq::online_cpu_count(), static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN)));
    errno = EBADF;
    EXPECT_EQ(vq::last_os_error(), EBADF);
}

TEST(ProcessQueries, StartTimeAndGoneProcesses)
{
    // The process name in the stat file may hold spaces and parentheses, so the text is cut after
    // the last ')'. What remains begins with field 3, which makes index 19 field 22, the start
    // time.
    const std::string py = run("/usr/bin/python3 -c \"print(open('/proc/" + std::to_string(getpid()) +
                               "/stat').read().rsplit(')', 1)[1].split()[19])\"");
    EXPECT_EQ(std::to_string(readProcessStartTime()), py.substr(0, py.find('\n')));
    EXPECT_FALSE(isProcessGone(getpid()));
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    // An ended child keeps its pid as a zombie until it is reaped, so the query has to come after
    // this call.
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(isProcessGone(child));
}

TEST(ProcessSingleton, RecordsAreSharedAndCounted)
{
    const std::string suffix = uniqueSuffix("inproc");
    setSegmentSuffixForTesting(suffix);
    {
        Pointer<PyxTestRecord> a;
        Pointer<PyxTestRecord> b;
        Pointer<PyxTestLongName> longName;
        Pointer<PyxTestLongName> longAgain;
        // The pointers live in this inner scope so that their last release happens before the
        // check that the segment's name is gone.
        ASSERT_NE(a.get(), nullptr);
        EXPECT_EQ(a.get(), b.get());
        EXPECT_EQ(a->value, 42u);
        EXPECT_EQ(longName.get(), longAgain.get());
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a.get()) % vq::page_size(), 0u);

        GlobalPointer* t = GlobalPointer::open();
        ASSERT_NE(t, nullptr);
        // The entry is part of the shared table and is read only between open and close. The
        // registry it points to belongs to this process and stays alive while the pointers above
        // hold their records.
        ProcessEntry* own = t->findOwnEntry();
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->startTime, readProcessStartTime());
        auto* r = reinterpret_cast<ObjectRegistry*>(own->registry);
        GlobalPointer::close(t);
        // Four pointers but two names, hence two entries.
        ASSERT_EQ(r->count, 2u);
        EXPECT_STREQ(r->entries[0].name, "PyxTestRecord");
        EXPECT_EQ(r->entries[0].size, 64u);
        // One reference from a and one from b.
        EXPECT_EQ(r->entries[0].refCount, 2u);
        EXPECT_STREQ(r->entries[1].name, "abcdefghijklmnopqrstuvw");
        EXPECT_EQ(checkTable(suffix, {getpid()}), "OK");
    }
    // the last release retires the registry and removes the segment's name
    setSegmentSuffixForTesting(suffix);
    // Linux shows shm_open names as files in /dev/shm, without the leading slash.
    EXPECT_FALSE(fs::exists("/dev/shm/" + segmentName().substr(1)));
    {
        Pointer<PyxTestRecord> again; // a new registry and a new segment
        EXPECT_EQ(again->value, 42u);
        EXPECT_EQ(checkTable(suffix, {getpid()}), "OK");
    }
    removeSegment(suffix);
}

TEST(ProcessSingleton, SeveralProcessesOneEntryEach)
{
    const std::string suffix = uniqueSuffix("procs");
    // Children are held by pointer because a copied Child would, on destruction, kill the process
    // and delete its files while the other copy still uses them.
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < 3; ++i)
        children.push_back(std::make_unique<Child>("Hold", suffix));
    std::vector<pid_t> pids;
    for (auto& c : children) {
        // The line appears once the child has its record, so the table is not examined before the
        // three entries exist.
        ASSERT_TRUE(c->waitFor("ready value=42")) << c->output();
        pids.push_back(c->pid);
    }
    EXPECT_EQ(checkTable(suffix, pids), "OK");

    // a killed process is purged by the next opener
    kill(children[0]->pid, SIGKILL);
    // Reaping removes the zombie, so the pid no longer exists when the next process opens the
    // table.
    waitpid(children[0]->pid, nullptr, 0);
    children[0]->pid = -1;
    Child next("Hold", suffix);
    ASSERT_TRUE(next.waitFor("ready")) << next.output();
    // The two survivors and the newcomer remain; the killed child's entry went when the newcomer
    // opened the table.
    EXPECT_EQ(checkTable(suffix, {children[1]->pid, children[2]->pid, next.pid}), "OK");

    for (auto& c : children)
        if (c->pid > 0) {
            c->letGo();
            EXPECT_EQ(c->finish(), 0) << c->output();
        }
    // The children that ended normally have taken their own entries out, with no later opener
    // needed for that.
    EXPECT_EQ(checkTable(suffix, {next.pid}), "OK");
    next.letGo();
    EXPECT_EQ(next.finish(), 0);
    setSegmentSuffixForTesting(suffix);
    EXPECT_FALSE(fs::exists("/dev/shm/" + segmentName().substr(1))) << "the last process removes the name";
    removeSegment(suffix);
}

TEST(ProcessSingleton, StoppedHolderKeepsItsLock)
{
    const std::string suffix = uniqueSuffix("stop");
    Child holder("HoldTable", suffix);
    ASSERT_TRUE(holder.waitFor("holding")) << holder.output();
    // The holder has reported that it has the lock, so it is stopped while holding it. A stopped
    // process still exists and must not be taken for a dead one.
    kill(holder.pid, SIGSTOP);
    Child taker("TakeTable", suffix);
    // past the first timed wait: the taker found the holder alive and waits on
    ASSERT_TRUE(waitedTwiceOnOneFutex(taker.pid)) << taker.output();
    // The release file is created before SIGCONT, so the holder finds it at its next check once it
    // runs again.
    holder.letGo();
    kill(holder.pid, SIGCONT);
    EXPECT_EQ(holder.finish(), 0) << holder.output();
    EXPECT_EQ(taker.finish(), 0) << taker.output();
    const std::string h = holder.output(), t = taker.output();
    // 12 is the length of "released-at=" and 9 that of "taken-at="; stoll then reads up to the end
    // of the line.
    const auto released = std::stoll(h.substr(h.find("released-at=") + 12));
    const auto taken = std::stoll(t.substr(t.find("taken-at=") + 9));
    // Equal stamps are accepted because both are in whole milliseconds.
    EXPECT_GE(taken, released) << "the waiter took the lock from a live holder";
    removeSegment(suffix);
}

TEST(ProcessSingleton, KilledHolderLosesItsLockAfterASecond)
{
    const std::string suffix = uniqueSuffix("killed");
    Child holder("HoldTable", suffix);
    ASSERT_TRUE(holder.waitFor("holding")) << holder.output();
    kill(holder.pid, SIGKILL);
    // This also reaps the holder, so its pid is gone before the taker starts.
    holder.finish();
    const auto t0 = std::chrono::steady_clock::now();
    Child taker("TakeTable", suffix);
    EXPECT_EQ(taker.finish(), 0) << taker.output();
    const auto waited = std::chrono::steady_clock::now() - t0;
    // The lower bound shows that the taker waited before it took over the lock, with 100 ms of
    // tolerance below one second.
    EXPECT_GE(waited, 900ms);
    EXPECT_LT(waited, 15s);
    removeSegment(suffix);
}

TEST(ProcessSingleton, ForeignSegmentIsRefused)
{
    for (int variant = 0; variant < 2; ++variant) {
        if (variant == 1 && geteuid() != 0)
            continue; // another owner needs chown
        const std::string suffix = uniqueSuffix(variant == 0 ? "mode" : "owner");
        setSegmentSuffixForTesting(suffix);
        const int fd = shm_open(segmentName().c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // The mode is changed after creation because the umask would strip bits from a mode given
        // to shm_open.
        if (variant == 0)
            ASSERT_EQ(fchmod(fd, 0666), 0);
        else
            ASSERT_EQ(fchown(fd, 4242, 4242), 0);
        close(fd);
        Child c("Hold", suffix);
        // The child still gets a working record with the value 42; refusing the segment costs it
        // the sharing between processes, not the record.
        ASSERT_TRUE(c.waitFor("ready value=42")) << c.output();
        c.letGo();
        EXPECT_EQ(c.finish(), 0);
        EXPECT_NE(c.output().find("is not private to this user"), std::string::npos) << c.output();
        struct stat st;
        ASSERT_EQ(stat(("/dev/shm/" + segmentName().substr(1)).c_str(), &st), 0);
        // The segment was created empty and would have needed a size before use, so a size of 0
        // shows that the child left it alone.
        EXPECT_EQ(st.st_size, 0) << "the foreign segment was not used";
        removeSegment(suffix);
    }
}

TEST(ProcessSingleton, ExternalRegistryLibrary)
{
    const std::string suffix = uniqueSuffix("ext");
    struct Case {
        // Variables added to the child's environment; the first one also labels the case when a
        // check fails.
        std::vector<std::string> env;
        // Whether the pointer is expected to use the external library. Naming a library is enough,
        // "yes" agrees with it, and "no" overrides it.
        bool external;
        bool notFound;
        // The library can be loaded but lacks the needed functions. The child then warns and uses
        // the internal registry, as it does when the library is not found.
        bool missingSymbol;
    } cases[] = {
        {{std::string("ORRERY_SINGLETON_REGISTRY=") + PYX_EXTERNAL_REGISTRY}, true, false, false},
        {{"ORRERY_USE_SINGLETON_REGISTRY=yes", std::string("ORRERY_SINGLETON_REGISTRY=") + PYX_EXTERNAL_REGISTRY},
         true,
         false,
         false},
        {{"ORRERY_USE_SINGLETON_REGISTRY=no", std::string("ORRERY_SINGLETON_REGISTRY=") + PYX_EXTERNAL_REGISTRY},
         false,
         false,
         false},
        {{"ORRERY_USE_SINGLETON_REGISTRY=0"}, false, false, false},
        {{"ORRERY_USE_SINGLETON_REGISTRY=maybe"}, false, false, false},
        {{}, false, false, false}, // nothing named: no library tried, no warning
        {{"ORRERY_USE_SINGLETON_REGISTRY=on", "ORRERY_SINGLETON_REGISTRY=/nonexistent/libnone.so"}, false, true, false},
        {{std::string("ORRERY_SINGLETON_REGISTRY=") + PYX_MISSING_SYMBOL_LIBRARY}, false, false, true},
    };
    for (const auto& c : cases) {
        // A new process for each case, so that a choice of registry made for one set of variables
        // cannot carry over to the next.
        Child child("External", suffix, c.env);
        EXPECT_EQ(child.finish(), 0);
        const std::string out = child.output();
        const std::string where = c.env.empty() ? "(no variables)" : c.env[0];
        // same=1 is required with and without the external library: two pointers must share one
        // record either way.
        EXPECT_NE(out.find(std::string("external=") + (c.external ? "1" : "0") + " same=1"), std::string::npos)
            << where << "\n"
            << out;
        if (c.external) {
            EXPECT_NE(out.find("entries=1 name=PyxTestRecord count=2"), std::string::npos) << out;
        }
        const size_t notFound = out.find("The haldor_singleton_registry dynamic library was not found.");
        EXPECT_EQ(notFound != std::string::npos, c.notFound) << where << "\n" << out;
        if (c.notFound) { // once per library copy, though two pointers were made
            // The message is 60 characters long, so the search resumes just behind its first
            // occurrence and would find a repetition.
            EXPECT_EQ(out.find("not found", notFound + 60), std::string::npos) << out;
        }
        EXPECT_EQ(out.find("Symbols are missing from the haldor_singleton_registry library") != std::string::npos,
                  c.missingSymbol)
            << where << "\n"
            << out;
        // Cases that expect neither message must print no other warning, which covers the "0",
        // "no" and "maybe" settings.
        EXPECT_EQ(out.find("WARNING") != std::string::npos, c.notFound || c.missingSymbol) << where << "\n" << out;
    }
    removeSegment(suffix);
}

TEST(ProcessSingletonDeathTest, TypeMismatchAndFullRegistry)
{
    // In this style gtest starts the binary anew for the statement under test, so that process
    // does not inherit registry state from tests that ran before in this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string suffix = uniqueSuffix("death");
    // The first pointer registers the name with 64 bytes; the second asks for the same name with
    // 128 and ends the process.
    EXPECT_DEATH(
        {
            setSegmentSuffixForTesting(suffix);
            Pointer<PyxTestRecord> a;
            Pointer<PyxTestRecordWide> b;
        },
        "FATAL ERROR: ORRERY - ObjectRegistry \"type mismatch\"\n");
    // The names record-0 to record-680 differ, so no entry can be shared, and the vector keeps the
    // records alive so that none is given back. The registry must run out of room by the last of
    // them.
    EXPECT_DEATH(
        {
            setSegmentSuffixForTesting(suffix);
            std::vector<std::unique_ptr<NamedRecord>> records;
            for (int i = 0; i < 681; ++i)
                records.push_back(std::make_unique<NamedRecord>("record-" + std::to_string(i)));
        },
        "FATAL ERROR: ORRERY - ObjectRegistry \"registry full\"");
    removeSegment(suffix);
}

TEST(ProcessSingletonDeathTest, TableWithAnotherSizeIsFatal)
{
    // The new process runs this test from its start up to the death statement, so the preparation
    // of the segment below is carried out there too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string suffix = uniqueSuffix("size");
    setSegmentSuffixForTesting(suffix);
    const int fd = shm_open(segmentName().c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, GlobalPointer::kSize), 0);
    // Both signatures are right, so the table passes for an initialised one and it is the third
    // word, 12345, that gets it rejected.
    uint64_t header[3] = {GlobalPointer::kSignature0, GlobalPointer::kSignature1, 12345};
    ASSERT_EQ(pwrite(fd, header, sizeof header, 0), static_cast<ssize_t>(sizeof header));
    close(fd);
    EXPECT_DEATH(
        {
            setSegmentSuffixForTesting(suffix);
            Pointer<PyxTestRecord> a;
        },
        "FATAL ERROR: ORRERY - GlobalPointer \"table type mismatch\"");
    // a wrong signature is simply re-initialised
    const int fd2 = shm_open(segmentName().c_str(), O_RDWR, 0600);
    // Only the 16 signature bytes are cleared; 12345 still follows them. That opening now succeeds
    // shows that a wrong signature leads to a new table before the third word can matter.
    uint64_t zero[2] = {0, 0};
    ASSERT_EQ(pwrite(fd2, zero, sizeof zero, 0), static_cast<ssize_t>(sizeof zero));
    close(fd2);
    {
        Pointer<PyxTestRecord> a;
        EXPECT_EQ(a->value, 42u);
    }
    removeSegment(suffix);
}

// ---- global data and the parameter log

namespace {

// Variables set through the guard are unset at the end of the scope; earlier values are not
// restored. Setting a name twice lists it twice, and the second unsetenv then has no effect.
struct EnvGuard {
    std::vector<std::string> names;
    void set(const char* name, const char* value)
    {
        setenv(name, value, 1);
        names.emplace_back(name);
    }
    ~EnvGuard()
    {
        for (auto& n : names)
            unsetenv(n.c_str());
    }
};

} // namespace

TEST(GlobalData, DefaultsAndOneInstancePerProcess)
{
    // Must precede the first instance() call, so that the record is looked up under this test's
    // segment name.
    setSegmentSuffixForTesting(uniqueSuffix("global"));
    vq::GlobalData* g = vq::GlobalData::instance();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g, vq::GlobalData::instance());
    EXPECT_EQ(g->optimizationLevelSet, 0);
    EXPECT_EQ(g->optimizationOptionSeen, 0);
    EXPECT_EQ(g->optimizationLevel, 7u);
    // The process-wide logger is a member of the global data, so it is shared and lives exactly as
    // that record does.
    EXPECT_EQ(&ParamsLogger::instance(), &g->paramsLogger);
}

TEST(ParamsLogger, DisabledRecordsNothing)
{
    // "0" and the empty string both switch logging off.
    for (const char* v : {"0", ""}) {
        EnvGuard env;
        env.set("ORRERY_LOGPARAMS", v);
        ParamsLogger log;
        EXPECT_FALSE(ParamsLogger::isEnabled());
        log.logParameter("c", "p", "1");
        log.logParameters("c", {{"q", "2"}});
        EXPECT_TRUE(log.log.empty());
        testing::internal::CaptureStdout();
        // An empty log writes nothing at all, not even the separator lines.
        log.write();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

TEST(ParamsLogger, HistoriesAndLayout)
{
    EnvGuard env;
    env.set("ORRERY_LOGPARAMS", "1");
    ParamsLogger log;
    // Empty values are skipped and repeated ones are kept: 1, "", 4, 4 becomes "1 -> 4 -> 4".
    for (const char* v : {"1", "", "4", "4"})
        log.logParameter("b", "p", v);
    // An empty first value must not leave a leading " -> " in front of the 7.
    log.logParameter("b", "q", "");
    log.logParameter("b", "q", "7");
    // Given in the order z, y and after component b, yet the dump lists a before b and y before z:
    // both levels come out sorted.
    log.logParameters("a", {{"z", "2"}, {"y", "3"}});
    EXPECT_EQ(log.log["b"]["p"], "1 -> 4 -> 4");
    EXPECT_EQ(log.log["b"]["q"], "7");
    std::ostringstream os;
    log.dump(os);
    // The rule is '#' and 54 asterisks, 55 characters in all, and stands above and below each
    // component's heading.
    const std::string rule = "#" + std::string(54, '*') + "\n";
    EXPECT_EQ(os.str(), rule + "# a\n" + rule + "y: 3\nz: 2\n" + rule + "# b\n" + rule + "p: 1 -> 4 -> 4\nq: 7\n");
}

TEST(ParamsLogger, WritesToItsFileOrStandardOutput)
{
    EnvGuard env;
    env.set("ORRERY_LOGPARAMS", "yes");
    ParamsLogger log;
    log.logParameter("cpu", "freq", "100");
    const std::string file = "/tmp/pyx-params-" + std::to_string(getpid()) + ".log";
    // The log already exists when this variable is set, so write() has to look up the file name at
    // the time of the call.
    env.set("ORRERY_LOGPARAMS_FILE", file.c_str());
    log.write();
    EXPECT_NE(slurp(file).find("freq: 100\n"), std::string::npos);
    log.logParameter("cpu", "freq", "200");
    log.write(); // rewritten, not appended
    // The first and last match coincide only if the heading occurs once; an appended second dump
    // would part them.
    EXPECT_EQ(slurp(file).find("# cpu"), slurp(file).rfind("# cpu"));
    EXPECT_NE(slurp(file).find("freq: 100 -> 200\n"), std::string::npos);
    fs::remove(file);

    // A directory cannot be opened for writing, not even by root, so this forces the fallback to
    // standard output. The complaint goes to standard error and ends without a newline.
    env.set("ORRERY_LOGPARAMS_FILE", "/tmp");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    log.write();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ParamsLogger: Unable to open file '/tmp'");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("freq: 100 -> 200"), std::string::npos);
}

TEST(TachramConfig, FilledFromTheEnvironment)
{
    struct Case {
        const char* value; // null: unset
        bool enabled;
        std::string fileName;
    } cases[] = {
        {nullptr, false, ""},
        {"", false, ""},
        {"yes", true, "Tachram.cfg"},
        {"ON", true, "Tachram.cfg"},
        {"0", false, ""},
        {"off", false, ""},
        {"/tmp/my.cfg", true, "/tmp/my.cfg"},
        {nullptr, true, std::string(4096, 'x')},
    };
    for (auto& c : cases) {
        std::string longName;
        // A null value together with enabled marks the overlong case: 5000 characters are set and
        // the first 4096 are expected to be kept.
        if (!c.value && c.enabled) {
            longName = std::string(5000, 'x');
            setenv("ORRERY_TACHRAM", longName.c_str(), 1);
        } else if (c.value) {
            setenv("ORRERY_TACHRAM", c.value, 1);
        } else {
            unsetenv("ORRERY_TACHRAM");
        }
        alignas(Tachram::TachramConfig) unsigned char storage[sizeof(Tachram::TachramConfig)];
        // Filling the storage with a non-zero pattern makes a field that the constructor leaves
        // unset visible, where fresh memory might happen to be zero.
        std::memset(storage, 0x5a, sizeof storage);
        auto* t = new (storage) Tachram::TachramConfig();
        EXPECT_EQ(t->enabled, c.enabled) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(std::string(t->fileName), c.fileName);
        // The buffer holds up to 4096 characters, so index 4096 is the terminator of a name cut to
        // full length. It must be zero for short names as well.
        EXPECT_EQ(t->fileName[4096], '\0');
        // An object built by placement new is not destroyed by its storage, so the destructor is
        // called by hand before the next round reuses the space.
        t->~TachramConfig();
    }
    unsetenv("ORRERY_TACHRAM");
    setSegmentSuffixForTesting(uniqueSuffix("tachram"));
    EXPECT_EQ(Tachram::TachramConfig::instance(), Tachram::TachramConfig::instance());
}
