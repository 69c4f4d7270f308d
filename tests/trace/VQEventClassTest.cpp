// Event classes: record layout, process-wide ids and callbacks that change
// the list while the class fires.
#include "trace/EventSource.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using vq::EventSource;
using vq::VQEventClass;
using YRB::v1::EventClass;
using YRB::v1::EventRecord;

TEST(VQEventClass, LayoutOfFixedAndVariableFields)
{
    EventSource<> s("s", "");
    s.addField("A", "", YRB::v1::TYPE_UINT, 4, 0);
    s.addField("B", "", YRB::v1::TYPE_STRING, 0, 16);
    EventClass* c = s.createEventClass(3);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getNumFields(), 2);
    EXPECT_EQ(c->getFieldOffset(0), 2u);
    EXPECT_EQ(c->getFieldOffset(1), 8u);
    EXPECT_EQ(c->getRecordSize(), 24u);
    EXPECT_EQ(c->getFieldOffset(2), 0u);
    EXPECT_EQ(c->getFieldOffset(-1), 0u);
    EXPECT_EQ(c->getField(1), s.getField(1));
    EXPECT_EQ(c->getField(2), nullptr);
    EXPECT_EQ(c->getFieldPosition("B"), 1);
    EXPECT_EQ(c->getFieldPosition("C"), -1);
    EXPECT_EQ(s.getRecordSize(), 24u);

    EventClass* onlyB = s.createEventClass(2);
    EXPECT_EQ(onlyB->getFieldPosition("A"), -1);
    EXPECT_EQ(onlyB->getFieldPosition("B"), 0);
    EXPECT_EQ(onlyB->getFieldOffset(0), 4u);
    EXPECT_EQ(onlyB->getRecordSize(), 20u);
    EXPECT_EQ(s.getUsedFieldMask(), 3u);
}

TEST(VQEventClass, EmptyMaskAndBitsWithoutFields)
{
    EventSource<> s("s", "");
    s.addField("A", "", YRB::v1::TYPE_UINT, 4, 0);
    EventClass* none = s.createEventClass(0);
    EXPECT_EQ(none->getNumFields(), 0);
    EXPECT_EQ(none->getRecordSize(), 2u);
    EventClass* extra = s.createEventClass(0x7); // fields 1 and 2 do not exist
    EXPECT_EQ(extra->getNumFields(), 3);
    EXPECT_EQ(extra->getField(1), nullptr);
    EXPECT_EQ(extra->getFieldOffset(2), 0u);
    EXPECT_EQ(extra->getRecordSize(), 6u);
}

TEST(VQEventClass, SameMaskSameClassOtherSourceOtherId)
{
    EventSource<> a("a", ""), b("b", "");
    EventClass* c1 = a.createEventClass(0);
    EventClass* c2 = a.createEventClass(0);
    EventClass* c3 = b.createEventClass(0);
    EXPECT_EQ(c1, c2);
    EXPECT_NE(c1, c3);
    EXPECT_NE(c1->getId(), c3->getId());
    EXPECT_EQ(a.getNumEventClasses(), 1u);
    EXPECT_EQ(c1->getTraceSource(), &a);
}

TEST(VQEventClass, IdsOfLiveClassesNeverRepeatAndCreationIsRefusedWhenAllAreTaken)
{
    // Take every free id, then check no id repeats and that one more is refused.
    std::vector<std::unique_ptr<EventSource<>>> sources;
    std::set<uint16_t> ids;
    bool refused = false;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 70000 && !refused; ++i) {
        sources.push_back(std::make_unique<EventSource<>>("s", ""));
        EventClass* c = sources.back()->createEventClass(0);
        if (c == nullptr) {
            refused = true;
            break;
        }
        EXPECT_TRUE(ids.insert(c->getId()).second);
    }
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(refused);
    EXPECT_NE(err.find("EventSourceBase::createEventClass(): no event class id is free (65536 event classes exist); "
                       "source 's' gets no class for mask 0x0\n"),
              std::string::npos);
    // A destroyed class gives its id back.
    uint16_t freed = sources.front()->createEventClass(0)->getId();
    sources.erase(sources.begin());
    EventSource<> again("again", "");
    EventClass* c = again.createEventClass(0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getId(), freed);
}

struct Log {
    std::vector<std::string> calls;
    EventClass* cls = nullptr;
};

void cbA(void* u, const EventClass*, const EventRecord*) { static_cast<Log*>(u)->calls.push_back("A"); }
void cbB(void* u, const EventClass*, const EventRecord*) { static_cast<Log*>(u)->calls.push_back("B"); }
void cbSelfRemove(void* u, const EventClass* c, const EventRecord*)
{
    auto* log = static_cast<Log*>(u);
    log->calls.push_back("self");
    const_cast<EventClass*>(c)->unregisterCallback(cbSelfRemove, u);
}
void cbAddB(void* u, const EventClass* c, const EventRecord*)
{
    auto* log = static_cast<Log*>(u);
    log->calls.push_back("add");
    const_cast<EventClass*>(c)->unregisterCallback(cbAddB, u);
    const_cast<EventClass*>(c)->registerCallback(cbB, u);
}

TEST(VQEventClass, CallbackThatUnregistersItselfIsNotCalledAgain)
{
    EventSource<> s("s", "");
    Log log;
    EventClass* c = s.createEventClass(0);
    ASSERT_EQ(c->registerCallback(cbSelfRemove, &log), YRB::v1::E_ok);
    ASSERT_EQ(c->registerCallback(cbA, &log), YRB::v1::E_ok);
    s.fire();
    s.fire();
    EXPECT_EQ(log.calls, (std::vector<std::string>{"self", "A", "A"}));
    EXPECT_TRUE(s.isActive());
}

TEST(VQEventClass, CallbackRegisteredDuringFiringIsCalledFromTheNextEvent)
{
    EventSource<> s("s", "");
    Log log;
    EventClass* c = s.createEventClass(0);
    c->registerCallback(cbAddB, &log);
    s.fire();
    s.fire();
    EXPECT_EQ(log.calls, (std::vector<std::string>{"add", "B"}));
}

TEST(VQEventClass, RegistrationAnswers)
{
    EventSource<> s("s", "");
    Log log;
    EventClass* c = s.createEventClass(0);
    EXPECT_EQ(c->unregisterCallback(cbA, &log), YRB::v1::E_not_found);
    EXPECT_FALSE(s.isActive());
    EXPECT_EQ(c->registerCallback(nullptr, &log), YRB::v1::E_refused);
    EXPECT_EQ(c->registerCallback(cbA, &log), YRB::v1::E_ok);
    EXPECT_EQ(c->registerCallback(cbA, &log), YRB::v1::E_ok); // twice is allowed
    s.fire();
    EXPECT_EQ(log.calls.size(), 2u);
    EXPECT_EQ(c->unregisterCallback(cbA, &log), YRB::v1::E_ok);
    EXPECT_TRUE(s.isActive());
    EXPECT_EQ(c->unregisterCallback(cbA, &log), YRB::v1::E_ok);
    EXPECT_FALSE(s.isActive());
    s.setCallbacksLocked(true);
    EXPECT_EQ(c->registerCallback(cbA, &log), YRB::v1::E_refused);
    EXPECT_EQ(c->unregisterCallback(cbA, &log), YRB::v1::E_refused);
    EXPECT_EQ(c->classControl(1, 2), YRB::v1::E_refused);
}

} // namespace
