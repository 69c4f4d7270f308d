// The lanes of the debuggers' calls and the pool of threads that runs them.
#include "debug/xoba/remote/XOBACallLanes.h"

#include "debug/xoba/remote/IPCLog.h"
#include "debug/xoba/remote/IPCReceiver.h"
#include "debug/xoba/remote/XOBAHeldBytes.h"
#include "debug/xoba/remote/XOBAServer.h"
#include "foundation/env/Thread.h"

#include <chrono>
#include <set>
#include <system_error>

namespace mdlapi {

XOBACallLanes::XOBACallLanes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    spawnLocked();
}

XOBACallLanes::~XOBACallLanes() { stop(); }

size_t XOBACallLanes::threads()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads.size() - m_finished.size();
}

// A thread is counted idle from its start: work made ready before it runs
// does not start another.
void XOBACallLanes::spawnLocked()
{
    reapLocked();
    try {
        std::thread t([this] { work(); });
        const std::thread::id id = t.get_id();
        m_threads.emplace(id, std::move(t));
        ++m_idle;
    } catch (const std::system_error& e) {
        // The calls that wait then wait for a thread that runs one to end.
        if (!m_spawnFailed)
            ipcWarn("a thread for debugger calls could not be started (%s): calls wait for those that run",
                    e.what());
        m_spawnFailed = true;
    }
}

void XOBACallLanes::reapLocked()
{
    for (const std::thread::id& id : m_finished) {
        auto it = m_threads.find(id);
        if (it != m_threads.end()) {
            it->second.join();
            m_threads.erase(it);
        }
    }
    m_finished.clear();
}

// As many threads as there is work ready, and a sleeping one woken when the
// one that waits for work a moment does not take it all.
void XOBACallLanes::wakeLocked()
{
    const size_t ready = m_ready.size() + m_ahead.size();
    if (ready > m_idle && !m_stop)
        spawnLocked();
    if (m_sleeping > 0 && ready > (m_spinning ? 1u : 0u))
        m_cond.notify_one();
}

void XOBACallLanes::readyLocked(const LanePtr& lane)
{
    lane->readied = true;
    m_ready.push_back(lane);
    m_readyCount.fetch_add(1, std::memory_order_release);
    wakeLocked();
}

bool XOBACallLanes::refuseLocked(std::unique_lock<std::mutex>& lock, IChannel* channel, const char* what,
                                 size_t limit)
{
    lock.unlock();
    ipcWarn("closing channel id = %d: more than %zu %s wait for their turn", static_cast<int>(channelIdOf(channel)),
            limit, what);
    channel->disconnect();
    return false;
}

// The request is queued for a thread of the pool instead of being handled
// at once on the receiver thread: a call that makes the target send a
// callback that waits for the debugger's answer would otherwise wait for the
// thread that has to deliver that answer, and time out. Each lane holds at
// most XOBA_REQUEST_QUEUE_LIMIT calls and XOBA_REQUEST_QUEUE_BYTES bytes,
// so that a debugger that sends without waiting for its answers cannot make
// the process grow without end; its stops and ends have a limit of their
// own, so that a debugger with its calls waiting can still stop the target.
bool XOBACallLanes::submit(const IPCRequest& request, IRequestServer* server)
{
    if (server == nullptr || request.channel == nullptr)
        return false;
    if (request.refused) {
        XOBAServer::answerStatus(request, XOBA_STATUS_InsufficientResources);
        return true;
    }
    const XOBAServer::Control kind = XOBAServer::controlKind(request);
    XOBAHeldBytes& held = XOBAHeldBytes::instance();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stop)
        return false;
    LanePtr& slot = m_lanes[request.channel];
    if (!slot) {
        slot = std::make_shared<Lane>();
        slot->channel = request.channel;
        request.channel->retain();
    }
    const LanePtr lane = slot;
    Job job;
    job.bytes.assign(request.data, request.data + request.size);
    job.server = server;
    job.control = kind == XOBAServer::Control::Stop || kind == XOBAServer::Control::End;
    job.stop = kind == XOBAServer::Control::Stop;
    job.resume = kind == XOBAServer::Control::Resume;
    if (!job.control) {
        if (lane->calls >= XOBA_REQUEST_QUEUE_LIMIT)
            return refuseLocked(lock, request.channel, "of its calls", XOBA_REQUEST_QUEUE_LIMIT);
        if (lane->bytes + request.size > XOBA_REQUEST_QUEUE_BYTES)
            return refuseLocked(lock, request.channel, "bytes of its calls", XOBA_REQUEST_QUEUE_BYTES);
        // The per-lane bound does not see the calls of debuggers that left,
        // nor how many debuggers there are: every waiting call also counts
        // towards the bound of all of them together. Past it the call is
        // answered at once with its status (ahead of the lane's calls that
        // still wait), and the others go on being served.
        if (!held.take(request.size)) {
            lock.unlock();
            XOBAServer::answerStatus(request, XOBA_STATUS_InsufficientResources);
            return true;
        }
        ++lane->calls;
    } else {
        if (lane->controls >= XOBA_CONTROL_QUEUE_LIMIT)
            return refuseLocked(lock, request.channel, "of its stops and ends", XOBA_CONTROL_QUEUE_LIMIT);
        // A stop and the end of the simulation are never refused past the
        // bound: the small calls of other debuggers that use up the room
        // above it must not keep a debugger from stopping the target or
        // ending the run.
        held.takeControl(request.size);
        ++lane->controls;
        if (job.stop && (lane->running || !lane->ordered.empty() || lane->aheadInFlight > 0)) {
            // A stop does not wait for the calls of its own debugger either
            // (one of them may wait for the simulation thread): it runs now.
            // The calls that come after it wait for it, so that a continue
            // sent after it is not run before it.
            // A continue, step or mode change to Run that it overtakes (sent
            // before it and not answered yet: waiting, or running still) is
            // followed by it once more, unanswered, so that the debugger still
            // ends stopped as its order says. One that was answered asked for
            // its run before its answer went, so before this stop.
            for (Job& waiting : lane->ordered)
                if (waiting.resume && waiting.stopAfter.empty())
                    waiting.stopAfter = job.bytes;
            if (lane->running && lane->runningResume && lane->runningStopAfter.empty() &&
                !lane->runningAnswered.load(std::memory_order_acquire))
                lane->runningStopAfter = job.bytes;
            lane->bytes += request.size;
            ++lane->aheadInFlight;
            lane->ahead.push_back(std::move(job));
            m_ahead.push_back(lane);
            m_readyCount.fetch_add(1, std::memory_order_release);
            wakeLocked();
            return true;
        }
    }
    lane->bytes += request.size;
    lane->ordered.push_back(std::move(job));
    if (lane->ordered.size() == 1 && mayRunOrdered(*lane))
        readyLocked(lane);
    else
        wakeLocked();
    return true;
}

void XOBACallLanes::run(Lane& lane, Job& job, bool ordered)
{
    IPCRequest request{static_cast<uint32_t>(job.bytes.size()), job.bytes.data(), lane.channel};
    if (ordered)
        request.answered = &lane.runningAnswered;
    job.server->handleRequest(request);
    XOBAHeldBytes::instance().give(job.bytes.size());
}

void XOBACallLanes::stopAgain(Lane& lane, IRequestServer* server, LargeBytes& frame)
{
    IPCRequest request{static_cast<uint32_t>(frame.size()), frame.data(), lane.channel};
    request.unanswered = true;
    server->handleRequest(request);
}

void XOBACallLanes::work()
{
    vq::setThreadName(nullptr, "KV XOBA Calls");
    std::unique_lock<std::mutex> lock(m_mutex);
    bool spun = false;
    while (!m_stop) {
        LanePtr lane;
        Job job;
        bool ordered = false;
        if (!m_ahead.empty()) {
            lane = std::move(m_ahead.front());
            m_ahead.pop_front();
            job = std::move(lane->ahead.front());
            lane->ahead.pop_front();
            --lane->controls;
        } else if (!m_ready.empty()) {
            lane = std::move(m_ready.front());
            m_ready.pop_front();
            job = std::move(lane->ordered.front());
            lane->ordered.pop_front();
            --(job.control ? lane->controls : lane->calls);
            lane->readied = false;
            lane->running = true;
            lane->runningResume = job.resume;
            lane->runningAnswered.store(false, std::memory_order_relaxed);
            ordered = true;
        } else if (!m_spinning && !spun) {
            // A debugger's next call usually follows its answer within a
            // round trip: one thread waits for it briefly before sleeping.
            m_spinning = true;
            lock.unlock();
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
            while (m_readyCount.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            lock.lock();
            m_spinning = false;
            spun = true;
            continue;
        } else {
            ++m_sleeping;
            const bool woken = m_cond.wait_for(lock, std::chrono::milliseconds(kIdleExitMs),
                                               [this] { return m_stop || !m_ahead.empty() || !m_ready.empty(); });
            --m_sleeping;
            // The pool shrinks back to one thread once the work is done.
            if (!woken && m_threads.size() - m_finished.size() > 1)
                break;
            continue;
        }
        spun = false;
        m_readyCount.fetch_sub(1, std::memory_order_release);
        lane->bytes -= job.bytes.size();
        lane->server = job.server;
        ++lane->active;
        --m_idle;
        lock.unlock();
        run(*lane, job, ordered);
        lock.lock();
        if (ordered && (!job.stopAfter.empty() || !lane->runningStopAfter.empty())) {
            LargeBytes again = std::move(job.stopAfter.empty() ? lane->runningStopAfter : job.stopAfter);
            lane->runningStopAfter.clear();
            lock.unlock();
            stopAgain(*lane, job.server, again);
            lock.lock();
        }
        ++m_idle;
        --lane->active;
        if (ordered)
            lane->running = false;
        else
            --lane->aheadInFlight;
        if (mayRunOrdered(*lane))
            readyLocked(lane);
        if (lane->departed && idle(*lane) && !lane->released) {
            // The last call of a debugger that left has run.
            lane->released = true;
            m_departed.erase(lane);
            lock.unlock();
            letGo(*lane, true);
            lock.lock();
        }
    }
    --m_idle;
    m_finished.push_back(std::this_thread::get_id());
}

void XOBACallLanes::channelClosed(IChannel* channel)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto it = m_lanes.find(channel);
    if (it == m_lanes.end())
        return;
    const LanePtr lane = it->second;
    m_lanes.erase(it);
    lane->departed = true;
    if (!idle(*lane)) {
        m_departed.insert(lane);
        return;
    }
    lane->released = true;
    lock.unlock();
    // Nothing ran on it since the caller dropped what it registered.
    letGo(*lane, false);
}

// What the calls of a debugger that left registered for it once it had gone
// goes with their lane; then the lane's hold on the channel.
void XOBACallLanes::letGo(Lane& lane, bool departed)
{
    if (departed && lane.server != nullptr)
        lane.server->connectionClosed(lane.channel);
    lane.channel->release();
}

size_t XOBACallLanes::queuedBytes(IChannel* channel)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_lanes.find(channel);
    return it != m_lanes.end() ? it->second->bytes : 0;
}

void XOBACallLanes::dropJobs(Lane& lane)
{
    XOBAHeldBytes& held = XOBAHeldBytes::instance();
    for (const Job& job : lane.ordered)
        held.give(job.bytes.size());
    for (const Job& job : lane.ahead)
        held.give(job.bytes.size());
    lane.aheadInFlight -= lane.ahead.size();
    lane.ordered.clear();
    lane.ahead.clear();
    lane.calls = lane.controls = lane.bytes = 0;
}

void XOBACallLanes::stop()
{
    std::map<std::thread::id, std::thread> threads;
    std::set<LanePtr> lanes;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        for (auto& [channel, lane] : m_lanes)
            lanes.insert(lane);
        // Those of debuggers that left, whether their call runs or waits: a
        // thread that runs one would, once it has run, find its lane's
        // calls still there (not dropped) and leave the lane to be let go
        // by the destructor, after the servers it names have gone.
        lanes.insert(m_departed.begin(), m_departed.end());
        m_departed.clear();
        lanes.insert(m_ready.begin(), m_ready.end());
        lanes.insert(m_ahead.begin(), m_ahead.end());
        m_ready.clear();
        m_ahead.clear();
        m_readyCount.store(0, std::memory_order_release);
        for (const LanePtr& lane : lanes)
            dropJobs(*lane);
        m_lanes.clear();
        threads.swap(m_threads);
        m_finished.clear();
    }
    m_cond.notify_all();
    for (auto& [id, t] : threads)
        if (t.joinable())
            t.join();
    // A lane of a debugger that left whose last call ran at the stop was let
    // go by its thread; every other one is let go here.
    for (const LanePtr& lane : lanes) {
        if (lane->released)
            continue;
        lane->released = true;
        letGo(*lane, lane->departed);
    }
}

} // namespace mdlapi
