// The logger: flag merging, line layout, time and thread columns, trace lines.
#include "tarvo/protocol/TarvoLogger.h"
#include "tarvo/protocol/TarvoRequest.h"

#include "ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

using namespace tarvo::r0main;
using prototest::Words;

namespace {

Words request(uint64_t id, uint64_t target, const std::string& method, bool notification)
{
    TarvoRequest r;
    r.beginRequest(method, target);
    if (!notification) {
        r.message.begin[1] = id;
        r.open.isNotification = false;
    }
    finishRequest(r.open);
    return prototest::words(r.message);
}

class Logger : public ::testing::Test {
protected:
    void SetUp() override
    {
        names.instanceNameFunction = [](uint64_t id) -> std::string {
            if (id == 3)
                return "comp.cpu";
            if (id == 5)
                return "comp.mem";
            return "";
        };
        tarvo_log_set_flags(names, 1);
    }

    TarvoLogger names{"TarvoGI"};
};

std::string entry(TarvoLogger& logger, const Words& w)
{
    std::ostringstream s;
    tarvo_log_message(logger, s, w.data());
    return s.str();
}

} // namespace

TEST(TarvoLoggerFlags, Merging)
{
    TarvoLogger l("x");
    EXPECT_EQ(l.flags, 0u);
    tarvo_log_set_flags(l, 1);
    EXPECT_EQ(tarvo_log_set_flags(l, 2), 2u);
    tarvo_log_set_flags(l, 0x10001 + 2); // replace with 3
    EXPECT_EQ(l.flags, 3u);
    EXPECT_EQ(tarvo_log_set_flags(l, 1), 3u);
    tarvo_log_set_flags(l, 0x10001);
    EXPECT_EQ(tarvo_log_set_flags(l, 0x18), 0x19u);
    l.flags = 0x7B;
    EXPECT_EQ(tarvo_log_set_flags(l, 0x10001), 1u);
}

TEST_F(Logger, TraceLinesOfThePartExamples)
{
    const Words req = request(0x0000000300000007, 5, "instance_getProperties", false);
    EXPECT_EQ(entry(names, req), "TarvoGI:REQ:7: comp.cpu -> comp.mem instance_getProperties(instId:5)\n");
    const Words note = request(0, 5, "instance_getProperties", true);
    EXPECT_EQ(entry(names, note), "TarvoGI:NOT: -> comp.mem instance_getProperties(instId:5)\n");
    const Words result{0xE220000000000006, 0x0000000300000007, 3, 0, 0xB000000000000002, 0};
    EXPECT_EQ(entry(names, result), "TarvoGI:RES:7: comp.cpu <- result={}\n");
    TarvoU64JsonWriter err;
    for (uint64_t w : {0xE220000000000000ull, 0x0000000300000007ull, 3ull, 57600ull})
        err.putWord(w);
    err.putString("bad id");
    err.begin[0] |= err.size();
    EXPECT_EQ(entry(names, prototest::words(err)),
              "TarvoGI:RES:7: comp.cpu <- error.code=E_unknown_instance_id (0xe100), error.message=bad id\n");
}

TEST_F(Logger, TraceLineDetails)
{
    const Words reg = request(0x0000000500000009, 1, "instanceRegistry_registerInstance", false);
    EXPECT_EQ(tarvo_log_trace_line(names, reg.data()),
              "REQ:9: -> instance.1 instanceRegistry_registerInstance(instId:1)");
    EXPECT_EQ(tarvo_log_trace_line(names, nullptr), "(null message)");

    // A negative code with error data after the message string.
    TarvoU64JsonWriter err;
    for (uint64_t w : {0xE220000000000000ull, 0x0000000C00000001ull, 12ull, 0xFFFFFFFFFFFFFF50ull})
        err.putWord(w);
    err.putString("m");
    err.putString("d");
    err.begin[0] |= err.size();
    EXPECT_EQ(tarvo_log_trace_line(names, err.begin),
              "RES:1: instance.12 <- error.code=E_u64json_encoding_error (0xffffff50), error.message=m\"d\"");

    TarvoLogger plain("p");
    EXPECT_EQ(tarvo_log_instance_name(plain, 0), "framework.GlobalInstance");
    EXPECT_EQ(tarvo_log_instance_name(plain, 12), "instance.12");
    EXPECT_EQ(tarvo_log_instance_name(names, 0), "framework.GlobalInstance");
    EXPECT_EQ(tarvo_log_instance_name(names, 12), "instance.12");

    // A request that cannot be read.
    const Words bad{0xE020000000000004, 1, 2, 0x2000000000006D01};
    try {
        tarvo_log_trace_line(names, bad.data());
        ADD_FAILURE() << "no error";
    } catch (const TarvoErrorException& e) {
        EXPECT_EQ(e.errorCode, E_malformatted_request);
    }
}

TEST_F(Logger, EntryModes)
{
    const Words req = request(0x0000000300000007, 5, "m", false);
    TarvoLogger l("L");
    l.flags = 4;
    EXPECT_EQ(entry(l, req), "");
    l.flags = 0xC;
    EXPECT_EQ(entry(l, req),
              "L:U64JSON: size=8, data=0xe020000000000008, 0x300000007, 0x5, 0x2000000000006d01, "
              "0xb000000000000004, 0x1, 0x20644974736e6906, 0x5\n"); // only the dump line
    l.flags = 2;
    EXPECT_EQ(entry(l, req), "L:{jsonrpc:\"2.0\", id:12884901895 /*0x300000007u*/, method:\"m\", params:{instId:5}}\n");
    l.flags = 2;
    EXPECT_EQ(entry(l, Words{}), "L:(null)\n");
    l.flags = 3;
    std::ostringstream s;
    tarvo_log_message(l, s, nullptr);
    EXPECT_EQ(s.str(), "L:TarvoMessage: (null)\n");
    l.flags = 1;
    std::ostringstream s1;
    tarvo_log_message(l, s1, nullptr);
    EXPECT_EQ(s1.str(), "L:(null message)\n");
}

TEST(TarvoLoggerColumns, TimeFormats)
{
    EXPECT_EQ(tarvo_log_format_time(true, 1234567.25), "567.250000:");
    EXPECT_EQ(tarvo_log_format_time(true, 1999.9999999), "999.999999:");
    EXPECT_EQ(tarvo_log_format_time(true, 3.5), "003.500000:");
    EXPECT_EQ(tarvo_log_format_time(false, 3.5), "  3.500000:");
}

TEST(TarvoLoggerColumns, LinePrefixColumns)
{
    TarvoLogger l("chan");
    EXPECT_EQ(tarvo_log_line_prefix(l), "");
    l.flags = 0x70;
    l.lastLineTime -= 0.0015;
    const std::string p = tarvo_log_line_prefix(l);
    std::ostringstream tid;
    tid << std::this_thread::get_id();
    EXPECT_TRUE(std::regex_match(p, std::regex("[0-9]{3}\\.[0-9]{6}: *[0-9]+:tid=" + tid.str() + ":"))) << p;
    l.flags = 0x20;
    l.lastLineTime -= 2.0;
    const std::string wide = tarvo_log_line_prefix(l);
    EXPECT_GE(wide.size(), 8u) << wide; // 2000000 and more widen the six-character column
    l.lastLineTime -= 0.0015;
    const std::string d = tarvo_log_line_prefix(l);
    ASSERT_EQ(d.size(), 7u) << d;
    EXPECT_GE(std::stoll(d), 1500);
}

TEST(TarvoLoggerColumns, SeverityLines)
{
    TarvoLogger l("comp.a");
    ::testing::internal::CaptureStdout();
    tarvo_log_info(l, "value %d\n", 7);
    tarvo_log_warning(l, std::string("careful\n"));
    tarvo_log_error(l, "%s", "bad\n");
    tarvo_log_text(l, nullptr, "raw\n");
    const std::string long_text(9000, 'x');
    tarvo_log_info(l, "%s", long_text.c_str());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "comp.a:Info:value 7\ncomp.a:Warning:careful\ncomp.a:Error:bad\ncomp.a:raw\ncomp.a:Info:" +
                  std::string(8191, 'x'));
}

TEST_F(Logger, NamesAreComputedOutsideTheLogLock)
{
    // A name function that logs itself would deadlock under the log mutex.
    TarvoLogger inner("inner");
    names.instanceNameFunction = [&inner](uint64_t) {
        tarvo_log_info(inner, "looked up\n");
        return std::string("n");
    };
    const Words req = request(0x0000000300000007, 5, "m", false);
    ::testing::internal::CaptureStdout();
    tarvo_log_write(names, req.data());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "inner:Info:looked up\ninner:Info:looked up\nTarvoGI:REQ:7: n -> n m(instId:5)\n");
}

TEST(TarvoLoggerColumns, LinesOfManyThreadsNeverInterleave)
{
    ::testing::internal::CaptureStdout();
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([t] {
                TarvoLogger l("chan" + std::to_string(t));
                for (int i = 0; i < 200; ++i)
                    tarvo_log_info(l, "line %d of thread %d with some text to make it longer\n", i, t);
            });
        }
        for (std::thread& th : threads)
            th.join();
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    std::istringstream lines(out);
    std::string line;
    int count = 0;
    const std::regex pattern("chan([0-7]):Info:line [0-9]+ of thread \\1 with some text to make it longer");
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, pattern)) << line;
        ++count;
    }
    EXPECT_EQ(count, 1600);
}
