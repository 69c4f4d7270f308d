// The debuggers' calls, one lane per connection. A lane's calls run one at a
// time, in the order they came; lanes run side by side on a pool of threads
// ("KV XOBA Calls"), so a call that waits (for the simulation thread, for a
// debugger's answer to a callback) holds up only its own debugger's calls.
#pragma once

#include "debug/xoba/remote/XOBACallTransport.h"
#include "debug/xoba/remote/LargeBlocks.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace mdlapi {

class XOBACallLanes {
public:
    // Pool threads beyond the first end after this long without work.
    static constexpr int kIdleExitMs = 2000;

    // Starts the first thread.
    XOBACallLanes();
    ~XOBACallLanes();
    XOBACallLanes(const XOBACallLanes&) = delete;
    XOBACallLanes& operator=(const XOBACallLanes&) = delete;

    // On the receiver thread: queues the call in its channel's lane, or
    // answers it at once (refused past the bound of all debuggers), or closes
    // the channel (its debugger sends without waiting for its answers;
    // false then). A stop that finds calls of its lane waiting, or one that
    // runs, runs at once as well, ahead of them.
    bool submit(const IPCRequest& request, IRequestServer* server);
    // The channel is about to leave the receiver's table. Never waits: its
    // calls still run, on the channel, which their lane keeps; what they
    // answer goes to nobody, and what they register is dropped once the
    // last has run.
    void channelClosed(IChannel* channel);
    // Bytes of the channel's calls that wait for their turn; from any thread.
    size_t queuedBytes(IChannel* channel);
    // Drops the calls that wait, waits for those that run, ends every
    // thread; submit refuses from here on.
    void stop();
    // Threads of the pool (for tests and logs).
    size_t threads();

private:
    struct Job {
        LargeBytes bytes;
        IRequestServer* server = nullptr;
        bool control = false;
        bool stop = false;
        bool resume = false;
        // A resume that a stop overtook: that stop's frame, run once more,
        // unanswered, when the resume has run.
        LargeBytes stopAfter;
    };
    struct Lane {
        IChannel* channel = nullptr;
        // The calls in their order, and the stops that run ahead of them.
        std::deque<Job> ordered;
        std::deque<Job> ahead;
        size_t calls = 0;
        size_t controls = 0;
        size_t bytes = 0;
        // One of the ordered calls runs; jobs of the lane that run.
        bool running = false;
        // The ordered call that runs is a resume, whether its answer has
        // gone, and the frame of a stop that came before it had: run once
        // more, unanswered, when the resume has run.
        bool runningResume = false;
        std::atomic<bool> runningAnswered{false};
        LargeBytes runningStopAfter;
        size_t active = 0;
        // Stops of the lane that run ahead, or wait to: the calls that came
        // after them wait for them to end.
        size_t aheadInFlight = 0;
        // It is in m_ready, its first ordered call not taken yet.
        bool readied = false;
        bool departed = false;
        // Its hold on the channel was let go.
        bool released = false;
        // The server of its last call: what the calls of a debugger that
        // left registered goes through it once they have run.
        IRequestServer* server = nullptr;
    };
    using LanePtr = std::shared_ptr<Lane>;

    void work();
    bool refuseLocked(std::unique_lock<std::mutex>& lock, IChannel* channel, const char* what, size_t limit);
    void readyLocked(const LanePtr& lane);
    void wakeLocked();
    void spawnLocked();
    void reapLocked();
    void run(Lane& lane, Job& job, bool ordered);
    // A stop run for its effect alone (no answer, no share of the bound).
    static void stopAgain(Lane& lane, IRequestServer* server, LargeBytes& frame);
    // Its first ordered call may be made ready: none runs, and no stop that
    // runs ahead of the calls, which may have come before the call, is left.
    static bool mayRunOrdered(const Lane& lane)
    {
        return !lane.running && !lane.readied && lane.aheadInFlight == 0 && !lane.ordered.empty();
    }
    // The lane has no job left and none runs.
    static bool idle(const Lane& lane) { return lane.ordered.empty() && lane.ahead.empty() && lane.active == 0; }
    void dropJobs(Lane& lane);
    // Lets go of a lane's channel once (unlocked; taken marks it under the lock).
    static void letGo(Lane& lane, bool departed);

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::map<IChannel*, LanePtr> m_lanes;
    // Lanes whose first ordered call may run, and one entry per stop to run ahead.
    std::deque<LanePtr> m_ready;
    std::deque<LanePtr> m_ahead;
    // Lanes of debuggers that left whose calls still run or wait: the stop
    // lets go of them as well.
    std::set<LanePtr> m_departed;
    // Jobs ready to run, read by a thread that waits for work a moment
    // before it sleeps.
    std::atomic<size_t> m_readyCount{0};
    size_t m_idle = 0;
    size_t m_sleeping = 0;
    bool m_spinning = false;
    bool m_stop = false;
    bool m_spawnFailed = false;
    std::map<std::thread::id, std::thread> m_threads;
    std::vector<std::thread::id> m_finished;
};

} // namespace mdlapi
