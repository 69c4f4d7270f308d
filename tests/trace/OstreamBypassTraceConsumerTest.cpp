// The bypass printer's lines in each format, the byte and text forms, the
// path of a source, stream state and detaching, and the process-wide
// printer switched on by KV_TRACE_BYPASS.
#include "trace/OstreamBypassTraceConsumer.h"

#include "debug/xoba/XOBABase.h"
#include "trace/ComponentTrace.h"
#include "trace/EventSource.h"
#include "trace/TraceBypass.h"
#include "tests/trace/TraceTestSupport.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <memory>
#include <sstream>

namespace {

using tracetest::ScopedEnv;
using vq::EventSource;
using vq::EventSourceBase;

std::unique_ptr<qs::OstreamBypassTraceConsumer> printer(std::ostream& os, uint32_t format, bool detach = true)
{
    return std::make_unique<qs::OstreamBypassTraceConsumer>(&os, detach, format);
}

TEST(OstreamBypassTraceConsumer, LineOfAnEventInFormatZero)
{
    std::ostringstream os;
    vq::ComponentTrace owner("corekind", "1");
    vq::XOBABase xoba("cpu", nullptr);
    owner.setParent(&xoba);
    EventSource<uint64_t, bool> s("exec", "");
    s.addField("PC", "", YRB::v1::TYPE_UINT, 8, 0);
    s.addField("VALID", "", YRB::v1::TYPE_BOOL, 1, 0);
    owner.addEventSource(&s);
    auto p = printer(os, 0);
    p->connectSource(&s);
    s.fire(0x8000, true);
    s.fire(uint64_t(-1), false);
    EXPECT_EQ(os.str(), "cpu.exec: PC: 0x8000 VALID: Y\ncpu.exec: PC: 0xffffffffffffffff VALID: N\n");
    owner.removeEventSource(&s);
}

TEST(OstreamBypassTraceConsumer, SignedValuesAreSignExtended)
{
    std::ostringstream os;
    EventSource<int, short, signed char> s("s", "");
    s.addField("A", "", YRB::v1::TYPE_INT, 4, 0);
    s.addField("B", "", YRB::v1::TYPE_INT, 2, 0);
    s.addField("C", "", YRB::v1::TYPE_INT, 1, 0);
    auto p = printer(os, 0);
    p->connectSource(&s);
    s.fire(-1, -2, 5);
    EXPECT_EQ(os.str(), "<UNKNOWN COMPONENT>.s: A: 0xffffffffffffffff B: 0xfffffffffffffffe C: 0x5\n");
}

TEST(OstreamBypassTraceConsumer, PathsOfSources)
{
    vq::ComponentTrace typed("corekind", "1");
    vq::ComponentTrace untyped;
    vq::XOBABase unnamed("", nullptr);
    typed.setParent(&unnamed);
    EventSource<> a("a", ""), b("", ""), c("c", "");
    typed.addEventSource(&a);
    EXPECT_EQ(qs::describeSource(&a), "<UNKNOWN corekind>.a");
    EXPECT_EQ(qs::describeSource(&b), "<UNKNOWN COMPONENT>.<UNNAMED TRACE>");
    vq::XOBABase named("sys.core", nullptr);
    typed.setParent(&named);
    EXPECT_EQ(qs::describeSource(&a), "sys.core.a");
    typed.removeEventSource(&a);
}

TEST(OstreamBypassTraceConsumer, FormatOneSymbolsAndNoUnknownPrefix)
{
    std::ostringstream os;
    EventSource<uint32_t, uint32_t> s("st", "");
    s.addField("STATE", "", YRB::v1::TYPE_ENUM, 4, 0);
    s.addField("N", "", YRB::v1::TYPE_UINT, 4, 0);
    s.addEnumElement(0, 0, "IDLE");
    s.addEnumElement(0, 1, "BUSY");
    auto p = printer(os, 1);
    p->connectSource(&s);
    s.fire(1, 3);
    s.fire(2, 4);
    EXPECT_EQ(os.str(), "st: STATE: BUSY N: 0x3\nst: STATE: ?0x2 N: 0x4\n");
}

TEST(OstreamBypassTraceConsumer, OtherFormatsPrintNoIntegers)
{
    std::ostringstream os;
    int x = 0;
    const uint8_t bytes[] = {1, 2, 0xff};
    EventSource<uint32_t, bool, const char*, uint64_t, vq::TraceBytes> s("s", "");
    s.addField("N", "", YRB::v1::TYPE_UINT, 4, 0);
    s.addField("B", "", YRB::v1::TYPE_BOOL, 1, 0);
    s.addField("T", "", YRB::v1::TYPE_STRING, 0, 16);
    s.addField("P", "", YRB::v1::TYPE_UINT, 8, 0);
    s.addField("D", "", YRB::v1::TYPE_UINT, 0, 8);
    auto p = printer(os, 2);
    p->connectSource(&s);
    s.fire(7, true, "hi", 9, vq::TraceBytes{bytes, 3});
    EXPECT_EQ(os.str(), " B: Y T: hi D[3]: 01:02:ff\n");
    // Pointers print in the stream's own form.
    os.str("");
    p->writePointer(s.getSinkBinding(), 3, &x);
    std::ostringstream ptr;
    ptr << " P: " << static_cast<const void*>(&x);
    EXPECT_EQ(os.str(), ptr.str());
}

TEST(OstreamBypassTraceConsumer, BytesInFieldZeroStartWithThePath)
{
    std::ostringstream os;
    vq::ComponentTrace owner;
    vq::XOBABase xoba("c", nullptr);
    owner.setParent(&xoba);
    const uint8_t bytes[] = {1, 2, 0xff};
    EventSource<vq::TraceBytes> s("s", "");
    s.addField("DATA", "", YRB::v1::TYPE_UINT, 0, 8);
    owner.addEventSource(&s);
    auto p = printer(os, 0);
    p->connectSource(&s);
    os << std::setfill('*') << std::dec;
    s.fire(vq::TraceBytes{bytes, 3});
    EXPECT_EQ(os.str(), "c.s: DATA[3]: 01:02:ff\n");
    EXPECT_EQ(os.fill(), '*');
    owner.removeEventSource(&s);
}

TEST(OstreamBypassTraceConsumer, SourceWithoutFieldsPrintsItsPath)
{
    std::ostringstream os;
    EventSource<> s("tick", "");
    auto p = printer(os, 1);
    p->connectSource(&s);
    s.fire();
    s.fire();
    EXPECT_EQ(os.str(), "tick: \ntick: \n");
}

TEST(OstreamBypassTraceConsumer, NullTextLeavesLaterLinesIntact)
{
    std::ostringstream os;
    EventSource<const char*, uint32_t> s("s", "");
    s.addField("T", "", YRB::v1::TYPE_STRING, 0, 16);
    s.addField("N", "", YRB::v1::TYPE_UINT, 4, 0);
    auto p = printer(os, 1);
    p->connectSource(&s);
    s.fire(nullptr, 1);
    s.fire("x", 2);
    EXPECT_TRUE(os.good());
    EXPECT_EQ(os.str(), "s: T:  N: 0x1\ns: T: x N: 0x2\n");
}

TEST(OstreamBypassTraceConsumer, StreamStateIsRestoredAfterEachEvent)
{
    std::ostringstream os;
    EventSource<uint32_t> s("s", "");
    s.addField("N", "", YRB::v1::TYPE_UINT, 4, 0);
    auto p = printer(os, 0);
    p->connectSource(&s);
    s.fire(255);
    os << 255;
    EXPECT_EQ(os.str(), "<UNKNOWN COMPONENT>.s: N: 0xff\n255");
}

TEST(OstreamBypassTraceConsumer, DetachOnDestroyAndDisconnect)
{
    std::ostringstream os;
    EventSource<uint32_t> a("a", ""), b("b", "");
    a.addField("N", "", YRB::v1::TYPE_UINT, 4, 0);
    b.addField("N", "", YRB::v1::TYPE_UINT, 4, 0);
    {
        auto p = printer(os, 0, true);
        p->connectSource(&a);
        p->addSource(&b);
        EXPECT_EQ(p->connectedCount(), 2u);
        b.fire(1); // pending: connects at this event
        EXPECT_EQ(p->connectedCount(), 2u);
        a.setSink(nullptr, 0, false);
        EXPECT_EQ(p->connectedCount(), 1u);
    }
    EXPECT_EQ(b.getSink(), nullptr);
    EXPECT_EQ(b.getSinkMode(), EventSourceBase::SINK_NONE);
    b.fire(2);
    EXPECT_EQ(os.str(), "<UNKNOWN COMPONENT>.b: N: 0x1\n");
}

TEST(OstreamBypassTraceConsumer, NoStreamConnectsMuted)
{
    EventSource<uint32_t> s("s", "");
    s.addField("N", "", YRB::v1::TYPE_UINT, 4, 0);
    qs::OstreamBypassTraceConsumer p(nullptr, true, 0);
    p.connectSource(&s);
    EXPECT_EQ(s.getSinkMode(), EventSourceBase::SINK_NONE);
    EXPECT_EQ(p.connectedCount(), 1u);
}

TEST(OstreamBypassTraceConsumer, CreateAndForceAndReset)
{
    std::ostringstream os;
    qs::TraceValuePrinterConfig config;
    config.format = 2;
    config.detachOnDestroy = 1;
    std::unique_ptr<vq::BypassTraceConsumer> p(qs::createTraceValuePrinter(&os, config));
    EXPECT_EQ(static_cast<qs::OstreamBypassTraceConsumer*>(p.get())->getFormat(), 2u);

    qs::resetTraceBypass();
    qs::forceTraceBypass(1);
    EXPECT_EQ(vq::traceBypassState(), vq::TraceBypassState::On);
    qs::TraceBypassConfig was = qs::resetTraceBypass();
    EXPECT_EQ(was.state, static_cast<int>(vq::TraceBypassState::On));
    EXPECT_FALSE(was.readFormatFromEnvironment);
    EXPECT_EQ(was.format, 1u);
    EXPECT_EQ(vq::traceBypassState(), vq::TraceBypassState::Undecided);
}

// The process-wide printer is made once per process: this is the one test
// that makes it, in format 1 from the environment.
TEST(OstreamBypassTraceConsumer, EnvironmentSwitchPrintsEverySourceOnStandardError)
{
    ScopedEnv on("KV_TRACE_BYPASS", "1");
    ScopedEnv format("KV_TRACE_BYPASS_FORMAT", "0x1");
    qs::resetTraceBypass();
    vq::useProcessTraceBypassPrinter();
    EventSource<uint32_t, const char*> s("INST", "");
    s.addField("PC", "", YRB::v1::TYPE_UINT, 4, 0);
    s.addField("OP", "", YRB::v1::TYPE_STRING, 0, 16);
    testing::internal::CaptureStderr();
    s.fire(0x10, "ADDI");
    s.fire(0x14, nullptr);
    s.fire(0x18, "HALT");
    std::string err = testing::internal::GetCapturedStderr();
    qs::resetTraceBypass();
    EXPECT_EQ(err, "INST: PC: 0x10 OP: ADDI\nINST: PC: 0x14 OP: \nINST: PC: 0x18 OP: HALT\n");
    EXPECT_TRUE(std::cerr.good());
    EXPECT_EQ(vq::traceBypassPrinter(), qs::processTraceBypassPrinter());
    s.setSink(nullptr, 0, false);
}

} // namespace
