// Request ids, the pending request set, response decoding and the error
// exception that carries the request.
#include "InProcessTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace tarvotest;

namespace {

// Answers every request at once with its request id as the result.
struct Echo : TarvoInterface {
    // Answers inside the send itself, on the caller's thread, so callFunction has to have the
    // request in the pending set before it sends.
    void tarvoHandleMessage(const uint64_t* m) override
    {
        const auto reply = u64Response(m[1], m[1]);
        pending->tarvoHandleMessage(reply.data());
    }
    // Must point to the pending set of the same context that sends through this object, and be set
    // before the first call.
    TarvoPendingRequestSet* pending = nullptr;
};

struct Sink : TarvoInterface {
    void tarvoHandleMessage(const uint64_t*) override {}
};

} // namespace

// A context whose requestIdBase was not set refuses this call before it uses up a sequence number:
// the counter still stands at 1 afterwards.
TEST(TarvoCallContext, CallBeforeRegistrationFailsLocally)
{
    TarvoCallContext context;
    TarvoLogger logger("client.me");
    context.logger = &logger;
    Sink sink;
    context.sendInterface = &sink;
    TarvoCallRequest r;
    r.beginRequest("instance_getProperties", 7);
    // With false as the second argument the error is left in the request and in lastErrorText; the
    // same call with true, below, throws it.
    EXPECT_FALSE(context.callFunction(r, false));
    EXPECT_EQ(r.errorCode, E_not_connected);
    EXPECT_EQ(context.nextRequestSequence.load(), 1u);
    const std::string message = "Calling instance has no instId yet. instanceRegistry_registerInstance() must be "
                                "called before calling Tarvo functions.";
    EXPECT_EQ(context.lastErrorText,
              "E_not_connected: " + message + " (call=client.me->instance.7.instance_getProperties(instId:7))");
    TarvoCallRequest again;
    again.beginRequest("instance_getProperties", 7);
    try {
        context.callFunction(again, true);
        FAIL() << "no exception";
    } catch (const TarvoErrorExceptionRequest& e) {
        EXPECT_EQ(e.getCall(), "client.me->instance.7.instance_getProperties(instId:7)");
        EXPECT_EQ(e.errorCode, E_not_connected);
    }
}

TEST(TarvoCallContext, IdsAndDecoding)
{
    TarvoCallContext context;
    Echo echo;
    echo.pending = &context.pendingRequests;
    context.sendInterface = &echo;
    // The registration goes out under id 0 and takes no number from the sequence, so the ping
    // after it is the first to use one.
    context.requestIdBase = 0;
    TarvoCallRequest first;
    first.beginRequest("instanceRegistry_registerInstance", 0);
    ASSERT_TRUE(context.callFunction(first, true));
    EXPECT_EQ(first.requestId, 0u);
    // Ids are this base plus the sequence number: 3 in the upper half and 1 in the lower give
    // 0x300000001.
    context.requestIdBase = 3ull << 32;
    TarvoCallRequest second;
    second.beginRequest("instance_ping", 0);
    ASSERT_TRUE(context.callFunction(second, true));
    EXPECT_EQ(second.requestId, (3ull << 32) + 1);
    EXPECT_EQ(resultU64(second), (3ull << 32) + 1);
    EXPECT_EQ(second.resultEnd - second.resultBegin, 1);
    // Decoding again does not send again.
    EXPECT_TRUE(context.callFunction(second, true));
    // The counter went from 1 to 2 for the ping alone; neither the registration nor the repeated
    // call moved it.
    EXPECT_EQ(context.nextRequestSequence.load(), 2u);
}

namespace {

// An instance serving one function that counts its calls and answers Null.
struct Served {
    // Hands this to the decoder of its own instance, so a Served must not be copied or moved once
    // it is built.
    explicit Served(TarvoGlobalInstance& gi) : instance(&gi, "test.served", TarvoInstance::THROW_ON_ERROR)
    {
        instance.functionDecoder.registerFunction(this, "test_note", &Served::note, "{}", "Served");
    }
    // calls is a plain int that the test reads straight after its last call, so the test counts on
    // note having run before callFunction returns.
    void note(TarvoReceivedRequest& request)
    {
        ++calls;
        instance.functionDecoder.sendResponse(request, request.nullResponse());
    }
    TarvoInstance instance;
    int calls = 0;
};

} // namespace

TEST(TarvoCallContext, AnswersToNotificationsAreDroppedWithoutAWarning)
{
    // The receiving set alone: id 0 is the id of every answer to a notification.
    TarvoPendingRequestSet set;
    const auto answer = u64Response(0, 1);
    testing::internal::CaptureStdout();
    set.tarvoHandleMessage(answer.data());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Received response with request id"), std::string::npos) << out;
    EXPECT_EQ(set.size(), 0u);

    // Through the routing: a served notification's answer goes to instance 0.
    TarvoGlobalInstance gi;
    // Both instances are declared after gi, hence destroyed before it, and ahead of the capture,
    // so output from their registration is not searched.
    Served served(gi);
    TarvoInstance caller(&gi, "test.caller", TarvoInstance::THROW_ON_ERROR);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i) {
        TarvoCallRequest r;
        r.beginRequest("test_note", served.instance.instanceInfo.instId);
        r.expectsResponse = false;
        // False is no failure here: a notification has no result to return. The count of calls
        // shows that it arrived.
        EXPECT_FALSE(caller.callContext.callFunction(r, false));
    }
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(served.calls, 3);
    EXPECT_EQ(out.find("Received response with request id"), std::string::npos) << out;
}

TEST(TarvoCallContext, MalformedResponsesAndStrayIds)
{
    TarvoPendingRequestSet set;
    // 0xE020 at the top makes this a request, where the responses in these tests begin with
    // 0xE220.
    const uint64_t request[3] = {0xE020000000000003ull, 1, 0};
    try {
        set.tarvoHandleMessage(request);
        FAIL() << "request taken";
    } catch (const TarvoInternalError& e) {
        EXPECT_EQ(e.getMessage(), "TarvoPendingRequestSet::tarvoHandleMessage() must only be called with responses.");
    }
    const auto stray = u64Response(0x1234, 1);
    testing::internal::CaptureStdout();
    set.tarvoHandleMessage(stray.data());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("TarvoPendingRequestSet: Received response with request id 0x0000000000001234 but no such "
                       "request is waiting for a response (numPendingRequests=0)."),
              std::string::npos)
        << out;

    TarvoCallRequest shortOne;
    // The header gives 4 words, one fewer than a response with a one-word result needs, so the
    // reader runs out right after the error code.
    shortOne.response = new uint64_t[4]{0xE220000000000004ull, 0, 0, 0};
    try {
        decodeResponse(shortOne);
        FAIL() << "short response decoded";
    } catch (const TarvoErrorException& e) {
        EXPECT_EQ(e.getMessage(), "Out of data.");
    }
    // beginRequest is not called on this one, which is why getCall() gives "(no message)" below.
    TarvoCallRequest withData;
    // Error 0xE116 with message "m" and data {x:"x"}.
    withData.response = new uint64_t[10]{
        0xE22000000000000Aull, 0, 0, 0xE116, 0x2000000000006D01ull, 0xB000000000000004ull, 1, 0x2000000000007801ull,
        0x2000000000007801ull, 0};
    // The length becomes 9 words: three for header and ids, the error code, "m", and the object's
    // four (its own header, the count 1, key and value). The tenth word lies outside the message.
    withData.response.load()[0] = 0xE220000000000009ull;
    decodeResponse(withData);
    EXPECT_EQ(withData.errorCode, E_io_error);
    EXPECT_EQ(withData.errorMessage, "m");
    TarvoErrorExceptionRequest e(withData, "a", "b");
    EXPECT_EQ(e.getData(), "{x:\"x\"}");
    EXPECT_EQ(e.getCall(), "(no message)");
}

TEST(TarvoCallContext, TwoThreadsGetTheirOwnResponses)
{
    TarvoGlobalInstance gi;
    TarvoInstance a(&gi, "client.a", TarvoInstance::THROW_ON_ERROR);
    TarvoInstance b(&gi, "client.b", TarvoInstance::THROW_ON_ERROR);
    std::vector<uint64_t> ids[2];
    std::atomic<int> wrong{0};
    // Thread 0 sends the even payloads 0 to 398 and thread 1 the odd ones 1 to 399, so a response
    // given to the wrong thread shows as a wrong number. Each thread appends only to its own
    // vector, which therefore needs no lock.
    auto worker = [&](int t) {
        for (uint64_t i = 0; i < 200; ++i) {
            TarvoCallRequest r;
            r.beginRequest("instance_ping", b.getInstId());
            r.params().member(N::make("payload"), i * 2 + static_cast<uint64_t>(t));
            a.throwingCallHandle.call(r);
            if (resultU64(r) != i * 2 + static_cast<uint64_t>(t))
                ++wrong;
            ids[t].push_back(r.requestId);
        }
    };
    std::thread t0(worker, 0);
    std::thread t1(worker, 1);
    t0.join();
    t1.join();
    EXPECT_EQ(wrong.load(), 0);
    // Two threads with 200 calls each: an id handed out twice would leave the set smaller than
    // 400.
    std::set<uint64_t> all(ids[0].begin(), ids[0].end());
    all.insert(ids[1].begin(), ids[1].end());
    EXPECT_EQ(all.size(), 400u);
    for (uint64_t id : all)
        EXPECT_EQ(id >> 32, a.getInstId());
    EXPECT_EQ(gi.numInFlightRequests(), 0u);
}

TEST(TarvoCallContext, ConcurrentRegistrationAndRouting)
{
    TarvoGlobalInstance gi;
    TarvoInstance target(&gi, "client.target", TarvoInstance::THROW_ON_ERROR);
    std::atomic<int> failures{0};
    // Each pass registers x, pings the long-lived target and ends x's life with the scope, 200
    // times over the four threads. The ping uses the non-throwing handle so that a failed call is
    // counted; an exception leaving a thread would end the program.
    auto registering = [&](int t) {
        for (int i = 0; i < 50; ++i) {
            TarvoInstance x(&gi, "client.t" + std::to_string(t), TarvoInstance::UNIQUIFY);
            if (!x.registered)
                ++failures;
            TarvoCallRequest r;
            r.beginRequest("instance_ping", target.getInstId());
            if (!x.nonThrowingCallHandle.call(r))
                ++failures;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(registering, t);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // Only instance 0 and target may be left: each x has to have taken its registration with it.
    EXPECT_EQ(gi.getInstanceIds(), (std::vector<uint64_t>{0, target.getInstId()}));
}

namespace {

// Records the id of the one request sent and wakes whoever waits for it.
struct IdCatcher : TarvoInterface {
    void tarvoHandleMessage(const uint64_t* m) override
    {
        // id and sent change under the mutex the responder waits with, so it cannot see sent
        // without the id. No answer is given here, which keeps the caller waiting.
        std::lock_guard<std::mutex> lock(mutex);
        id = m[1];
        sent = true;
        cv.notify_all();
    }
    std::mutex mutex;
    std::condition_variable cv;
    bool sent = false;
    uint64_t id = 0;
};

} // namespace

// A response that is being handed over when the caller's time-out passes must
// not be written into a request the caller has already freed: the caller waits
// for the hand-over and gets the response.
TEST(TarvoCallContext, TimeOutDuringHandOverWaitsForTheResponse)
{
    TarvoCallContext context;
    IdCatcher catcher;
    context.sendInterface = &catcher;
    context.requestIdBase = 5ull << 32;
    // Holds the window between leaving the set and storing the response open
    // well past the caller's time-out.
    TarvoPendingRequestSet::handOverTestHook = [](const TarvoCallRequest*) {
        // Twenty times the caller's time-out of 0.02 s, so that time-out passes while the
        // responder is in here.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    };
    // Needs its own thread, started before the call, since callFunction blocks this one until the
    // answer has come.
    std::thread responder([&] {
        std::unique_lock<std::mutex> lock(catcher.mutex);
        catcher.cv.wait(lock, [&] { return catcher.sent; });
        const uint64_t id = catcher.id;
        lock.unlock();
        const auto reply = u64Response(id, 42);
        context.pendingRequests.tarvoHandleMessage(reply.data());
    });
    // Kept on the heap so that reset() really frees it while the responder may still be running.
    auto request = std::make_unique<TarvoCallRequest>();
    request->beginRequest("instance_ping", 5);
    bool answered = false;
    TarvoErrorCode code = E_ok;
    try {
        answered = context.callFunction(*request, true, 0.02);
    } catch (const TarvoErrorException& e) {
        code = e.errorCode;
    }
    // Freed at once, as a caller that saw a time-out would.
    const uint64_t value = answered ? resultU64(*request) : 0;
    request.reset();
    responder.join();
    // The hook is static and so shared by all sets in the process. It is cleared only after the
    // join, when the responder can no longer be inside it.
    TarvoPendingRequestSet::handOverTestHook = nullptr;
    EXPECT_EQ(code, E_ok);
    EXPECT_TRUE(answered);
    EXPECT_EQ(value, 42u);
    EXPECT_EQ(context.pendingRequests.size(), 0u);
}

// A time-out with nobody answering still fails with E_timeout and leaves the
// set empty; a late response is then only logged.
TEST(TarvoCallContext, TimeOutWithoutResponse)
{
    TarvoCallContext context;
    IdCatcher catcher;
    context.sendInterface = &catcher;
    context.requestIdBase = 5ull << 32;
    TarvoCallRequest request;
    request.beginRequest("instance_ping", 5);
    try {
        context.callFunction(request, true, 0.02);
        FAIL() << "no time-out";
    } catch (const TarvoErrorException& e) {
        EXPECT_EQ(e.errorCode, E_timeout);
    }
    EXPECT_EQ(context.pendingRequests.size(), 0u);
    // callFunction sent on this thread, so catcher.id can be read without the lock. The id belongs
    // to a request that has already left the set.
    const auto late = u64Response(catcher.id, 1);
    testing::internal::CaptureStdout();
    context.pendingRequests.tarvoHandleMessage(late.data());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("no such request is waiting"), std::string::npos);
}
