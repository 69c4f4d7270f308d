// The breakpoint service: ids, argument checks, listings, conditions,
// interception from in-process callers only, and clean-up of departed clients.
#include "ServicesModel.h"
#include "support/TarvoPeerTextsConnection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace servicetest;

namespace {

struct BreakpointFixture : ::testing::Test {
    BreakpointFixture() : builder(h.server->getBuilder()), service(builder.getBreakpointService())
    {
        model.install(builder);
    }

    BreakpointModel model; // before the harness: its teardown still reaches it
    Harness h;
    TarvoInstanceBuilder& builder;
    TarvoInstanceBreakpoint& service;
};

const char* const kCode = R"({"type":"code","address":4096,"spaceId":0})";

} // namespace

TEST_F(BreakpointFixture, IdsAreReusedMostRecentlyFreedFirst)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(h("breakpoint_set", kCode).str(), "ok " + std::to_string(i));
    EXPECT_EQ(service.lookupBreakpoint(3), nullptr);
    EXPECT_EQ(service.lookupBreakpoint(kTarvoUnset), nullptr);
    ASSERT_NE(service.lookupBreakpoint(1), nullptr);
    EXPECT_EQ(service.lookupBreakpoint(1)->bptId, 1u);
    EXPECT_EQ(h("breakpoint_delete", R"({"bptId":0})").str(), "ok null");
    EXPECT_EQ(h("breakpoint_delete", R"({"bptId":2})").str(), "ok null");
    EXPECT_EQ(service.lookupBreakpoint(0), nullptr);
    EXPECT_EQ(h("breakpoint_set", kCode).str(), "ok 2");
    EXPECT_EQ(h("breakpoint_set", kCode).str(), "ok 0");
    EXPECT_EQ(h("breakpoint_set", kCode).str(), "ok 3");
    // A refused set frees its id again; the next set gets it.
    model.setResult = E_error_setting_breakpoint;
    EXPECT_EQ(h("breakpoint_set", kCode).str(), "E_error_setting_breakpoint Fail to set the breakpoint");
    model.setResult = E_ok;
    EXPECT_EQ(h("breakpoint_set", kCode).str(), "ok 4");
    // A refused delete keeps the breakpoint.
    model.deleteResult = E_error_deleting_breakpoint;
    EXPECT_EQ(h("breakpoint_delete", R"({"bptId":4})").str(),
              "E_error_deleting_breakpoint Failed to delete the breakpoint");
    EXPECT_NE(service.lookupBreakpoint(4), nullptr);
    EXPECT_EQ(model.calls.front(), "set 0 code");
    EXPECT_EQ(model.calls.back(), "delete 4");
}

TEST_F(BreakpointFixture, ArgumentChecks)
{
    service.addBreakpointCondition("count", "NumberU64", "hit count", {});
    service.addBreakpointCondition("width", "NumberU64", "access width", {"data"});
    service.addBreakpointCondition("odd", "Text", "never matches", {});
    struct Case {
        const char* params;
        const char* expected;
    };
    const Case cases[] = {
        {"{}", R"(E_missing_mandatory_argument Missing mandatory argument. {"name":"type"})"},
        {R"({"type":"watch"})",
         "E_unsupported_breakpoint_type Breakpoint type must be one of: code, data, register "
         "or opcode"},
        {R"({"type":"code","address":1})",
         R"(E_missing_mandatory_argument Missing mandatory argument. {"name":"spaceId"})"},
        {R"({"type":"data","address":1,"spaceId":0,"rwMode":"x"})",
         R"(E_invalid_rwMode The rwMode must be one of: r, w, rw or "")"},
        {R"({"type":"code","address":1,"spaceId":0,"rwMode":"x"})", "ok 0"},
        {R"({"type":"code","address":1,"spaceId":0,"action":{"action":"enable"}})",
         "E_unsupported_argument_combination The action must be eventStream_*"},
        {R"({"type":"code","address":1,"spaceId":0,"conditions":{"zz":1,"nope":true}})",
         R"(E_invalid_breakpoint_condition Invalid breakpoint condition {"name":"nope"})"},
        {R"({"type":"code","address":1,"spaceId":0,"conditions":{"count":-5}})",
         R"(E_invalid_breakpoint_condition Breakpoint condition has invalid type )"
         R"({"name":"count","expectedType":"NumberU64"})"},
        {R"({"type":"code","address":1,"spaceId":0,"conditions":{"odd":"x"}})",
         R"(E_invalid_breakpoint_condition Breakpoint condition has invalid type {"name":"odd","expectedType":"Text"})"},
        {R"({"type":"code","address":1,"spaceId":0,"conditions":{"width":4}})",
         R"(E_invalid_breakpoint_condition Breakpoint condition is not valid for this breakpoint type )"
         R"({"name":"width","bptType":"code"})"},
        {R"({"type":"data","address":1,"spaceId":0,"conditions":{"width":4,"count":1}})", "ok 1"},
        {R"({"type":"opcode","opcodeInfo":{"pattern":1,"instructionSet":"A"}})",
         R"(E_missing_mandatory_argument Missing mandatory argument. {"name":"mask"})"},
        {R"({"type":"opcode","opcodeInfo":{"pattern":"1","mask":1,"instructionSet":"A"}})",
         R"(E_argument_type_mismatch Cannot convert non-numeric type to Number. {"name":"opcodeInfo"})"},
        {R"({"type":"code","address":1,"spaceId":0,"interceptionParams":{"interception":true}})",
         R"(E_unknown_member Unknown object member. {"name":"callback"})"},
        {R"({"type":"code","address":1,"spaceId":0,"syncEc":true,"dontStop":true})", "ok 2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(h("breakpoint_set", c.params).str(), c.expected) << c.params;
    EXPECT_EQ(h("breakpoint_getList", R"({"bptId":7})").str(), "E_unknown_breakpoint_id Unknown breakpoint id");
    EXPECT_EQ(h("breakpoint_delete", R"({"bptId":7})").str(), "E_unknown_breakpoint_id Unknown breakpoint id");
    EXPECT_EQ(h("breakpoint_getAdditionalConditions", R"({"type":"watch"})").str(),
              "E_unsupported_breakpoint_type Cannot get conditions for unrecognised breakpoint type.");
    EXPECT_EQ(h("breakpoint_getAdditionalConditions", R"({"type":"data"})").str(),
              R"(ok [{"name":"width","type":"NumberU64","description":"access width","bptTypes":["data"]}])");
    EXPECT_EQ(h("breakpoint_getAdditionalConditions", R"({"type":"register"})").str(), "ok []");
    const std::string all = h("breakpoint_getAdditionalConditions", R"({"type":""})").str();
    EXPECT_EQ(all,
              R"(ok [{"name":"count","type":"NumberU64","description":"hit count"},)"
              R"({"name":"width","type":"NumberU64","description":"access width","bptTypes":["data"]},)"
              R"({"name":"odd","type":"Text","description":"never matches"}])");
}

// What a breakpoint keeps of its request is bounded: an instruction set, an
// action or a condition's value of 4096 bytes is taken, one byte more is
// refused with an error naming the bound, and nothing is set.
TEST_F(BreakpointFixture, TextsABreakpointKeepsAreBounded)
{
    service.addBreakpointCondition("label", "String", "a label", {});
    const auto opcode = [](size_t n) {
        return R"({"type":"opcode","opcodeInfo":{"pattern":1,"mask":1,"instructionSet":")" + std::string(n, 'i') +
            R"("}})";
    };
    const auto action = [](size_t n) {
        return R"({"type":"code","address":1,"spaceId":0,"action":{"action":"eventStream_)" +
            std::string(n - 12, 'a') + R"("}})";
    };
    const auto label = [](size_t n) {
        return R"({"type":"code","address":1,"spaceId":0,"conditions":{"label":")" + std::string(n, 'l') +
            R"("}})";
    };
    EXPECT_EQ(h("breakpoint_set", opcode(4096)).str(), "ok 0");
    EXPECT_EQ(h("breakpoint_set", action(4096)).str(), "ok 1");
    EXPECT_EQ(h("breakpoint_set", label(4096)).str(), "ok 2");
    EXPECT_EQ(h("breakpoint_set", opcode(4097)).str(),
              "E_unsupported_argument_value instructionSet is longer than 4096 bytes (4097)");
    EXPECT_EQ(h("breakpoint_set", action(4097)).str(),
              "E_unsupported_argument_value action is longer than 4096 bytes (4097)");
    EXPECT_EQ(h("breakpoint_set", label(4097)).str(),
              "E_invalid_breakpoint_condition A breakpoint condition's value is longer than 4096 bytes (4097)");
    EXPECT_EQ(service.lookupBreakpoint(3), nullptr);
    for (int id = 0; id < 3; ++id)
        EXPECT_EQ(h("breakpoint_delete", R"({"bptId":)" + std::to_string(id) + "}").str(), "ok null");
}

// A peer's breakpoint texts are charged to it while they are set, the
// host's own callers' to nobody.
TEST_F(BreakpointFixture, APeersBreakpointTextsAreChargedToIt)
{
    const std::string action = R"({"type":"code","address":1,"spaceId":0,"action":{"action":"eventStream_)" +
        std::string(4084, 'a') + R"("}})";
    const uint64_t before = TarvoKeptTexts::heldBytes();
    EXPECT_EQ(h("breakpoint_set", action).str(), "ok 0");
    EXPECT_EQ(TarvoKeptTexts::heldBytes(), before);
    pyxtest::TarvoPeerTextsConnection peer(*h.server->connectionInterface);
    TarvoConnectionInterface* const real = h.server->connectionInterface;
    h.server->connectionInterface = &peer;
    EXPECT_EQ(h("breakpoint_set", action).str(), "ok 1");
    EXPECT_EQ(peer.account->bytes, 4096u);
    EXPECT_EQ(TarvoKeptTexts::heldBytes(), before + 4096);
    EXPECT_EQ(h("breakpoint_delete", R"({"bptId":1})").str(), "ok null");
    EXPECT_EQ(peer.account->bytes, 0u);
    h.server->connectionInterface = real;
    EXPECT_EQ(TarvoKeptTexts::heldBytes(), before);
}

TEST_F(BreakpointFixture, ListsEachTypeWithItsMembers)
{
    model.fillRwMode = "r";
    const char* const sets[] = {
        R"({"type":"code","address":16,"spaceId":1})",
        R"({"type":"code","address":16,"spaceId":1,"size":16,"noCallback":true})",
        R"({"type":"data","address":32,"spaceId":2,"conditions":{"b":1,"a":true}})",
        R"({"type":"data","address":32,"spaceId":2,"rwMode":"rw","dontStop":true})",
        R"({"type":"register","rscId":5,"rwMode":"w"})",
        R"({"type":"opcode","opcodeInfo":{"pattern":4660,"mask":65535,"instructionSet":"Quib"}})",
    };
    service.addBreakpointCondition("a", "Boolean", "", {});
    service.addBreakpointCondition("b", "NumberU64", "", {});
    for (const char* s : sets)
        ASSERT_EQ(h("breakpoint_set", s).code, E_ok) << s;
    const uint64_t me = h.client->getInstId();
    const std::string i = std::to_string(me);
    EXPECT_EQ(h("breakpoint_getList").str(),
              "ok [{\"bptId\":0,\"instId\":" + i + R"(,"type":"code","address":16,"spaceId":1},)" +
                  "{\"bptId\":1,\"instId\":" + i + R"(,"type":"code","address":16,"spaceId":1,"size":16,)" +
                  R"("noCallback":true},)" + "{\"bptId\":2,\"instId\":" + i +
                  R"(,"type":"data","address":32,"spaceId":2,"rwMode":"r","conditions":{"a":true,"b":1}},)" +
                  "{\"bptId\":3,\"instId\":" + i +
                  R"(,"type":"data","address":32,"spaceId":2,"rwMode":"rw","dontStop":true},)" +
                  "{\"bptId\":4,\"instId\":" + i + R"(,"type":"register","rwMode":"w","rscId":5},)" +
                  "{\"bptId\":5,\"instId\":" + i +
                  R"(,"type":"opcode","opcodeInfo":{"pattern":4660,"mask":65535,"instructionSet":"Quib"}}])");
    EXPECT_EQ(h("breakpoint_getList", R"({"bptId":4})").str(),
              "ok [{\"bptId\":4,\"instId\":" + i + R"(,"type":"register","rwMode":"w","rscId":5}])");
}

TEST_F(BreakpointFixture, InterceptionOnlyFromThisProcessOverLocalChannels)
{
    const std::string pre = R"({"type":"code","address":1,"spaceId":0,"interceptionParams":)";
    EXPECT_EQ(h("breakpoint_set", pre + R"({"interception":false,"callback":0,"userData":0}})").str(), "ok 0");
    EXPECT_EQ(h("breakpoint_set", pre + R"({"interception":true,"callback":0,"userData":0}})").str(),
              "E_error_setting_breakpoint Intercept callback is nullptr when interception is enabled");
    const std::string on = pre + R"({"interception":true,"callback":4096,"userData":7}})";
    EXPECT_EQ(h("breakpoint_set", on).str(), "ok 1");
    EXPECT_EQ(service.lookupBreakpoint(1)->interceptionParams.userData, 7u);
    const std::string refused = "E_error_setting_breakpoint Intercept feature is not supported for out-of-process "
                                "request";
    // The pid property names another process, or is missing.
    h.client->properties["pid"] = TarvoValue::makeString("1");
    EXPECT_EQ(h("breakpoint_set", on).str(), refused);
    h.client->properties.erase("pid");
    EXPECT_EQ(h("breakpoint_set", on).str(), refused);
    h.client->properties["pid"] = TarvoValue::makeString(" " + std::to_string(tarvo_getpid()) + " ");
    EXPECT_EQ(h("breakpoint_set", on).str(), "ok 2");
    // A caller on a connection's channel is refused whatever pid it reports.
    ForeignConnection foreign(h.gi);
    TarvoInstance remote(&foreign, "remote.client", TarvoInstance::THROW_ON_ERROR);
    EXPECT_EQ(call(remote, h.server->getInstId(), "breakpoint_set", on).str(), refused);
    EXPECT_EQ(call(remote, h.server->getInstId(), "breakpoint_set", kCode).str(), "ok 3");
    // A notification names no caller: refused too, while a plain one is set.
    auto notify = [&](const std::string& params) {
        TarvoCallRequest request;
        request.beginRequest("breakpoint_set", h.server->getInstId());
        appendJsonParams(request, params);
        request.expectsResponse = false;
        h.client->callContext.callFunction(request, false);
    };
    notify(on);
    EXPECT_EQ(service.lookupBreakpoint(4), nullptr);
    notify(kCode);
    ASSERT_NE(service.lookupBreakpoint(4), nullptr);
    EXPECT_EQ(service.lookupBreakpoint(4)->instId, 0u);
}

TEST_F(BreakpointFixture, DepartedClientsLoseTheirBreakpoints)
{
    auto other = std::make_unique<TarvoInstance>(&h.gi, "test.other", TarvoInstance::THROW_ON_ERROR);
    const uint64_t server = h.server->getInstId();
    ASSERT_EQ(call(*other, server, "breakpoint_set", kCode).str(), "ok 0");
    ASSERT_EQ(h("breakpoint_set", kCode).str(), "ok 1");
    ASSERT_EQ(call(*other, server, "breakpoint_set", kCode).str(), "ok 2");
    EXPECT_TRUE(service.registrySubscribed);
    EXPECT_FALSE(service.registryStreamMissing);
    model.calls.clear();
    other.reset();
    EXPECT_EQ(model.calls, (std::vector<std::string>{"delete 0", "delete 2"}));
    EXPECT_EQ(service.lookupBreakpoint(0), nullptr);
    EXPECT_NE(service.lookupBreakpoint(1), nullptr);
    EXPECT_EQ(h("breakpoint_set", kCode).str(), "ok 2");
    EXPECT_EQ(h("breakpoint_set", kCode).str(), "ok 0");
    // Registry changes that are not removals change nothing.
    std::string message;
    EXPECT_EQ(service.onInstanceRegistryChanged(0, {{"EVENT", TarvoValue::makeString("added")}}, 0, 0, false, message),
              E_ok);
    try {
        service.onInstanceRegistryChanged(0, {{"EVENT", TarvoValue::makeU64(1)}}, 0, 0, false, message);
        FAIL() << "no error";
    } catch (const TarvoErrorTypeMismatch& e) {
        EXPECT_EQ(e.getMessage(), "Not implicitly converting NumberU64 to String.");
    }
}

TEST_F(BreakpointFixture, WithoutTheRegistryStreamDepartedClientsAreSweptAtTheNextCall)
{
    auto other = std::make_unique<TarvoInstance>(&h.gi, "test.other", TarvoInstance::THROW_ON_ERROR);
    // As if the registry-changed stream could not be created.
    service.registrySubscribed = true;
    service.registryStreamMissing = true;
    ASSERT_EQ(call(*other, h.server->getInstId(), "breakpoint_set", kCode).str(), "ok 0");
    ASSERT_EQ(h("breakpoint_set", kCode).str(), "ok 1");
    // The instance's own registry callbacks are left out of this case.
    h.server->registryChangedCallbacks.clear();
    service.registryStreamMissing = true;
    other.reset();
    EXPECT_NE(service.lookupBreakpoint(0), nullptr);
    const std::string me = std::to_string(h.client->getInstId());
    EXPECT_EQ(h("breakpoint_getList").str(),
              "ok [{\"bptId\":1,\"instId\":" + me + R"(,"type":"code","address":4096,"spaceId":0}])");
    EXPECT_EQ(service.lookupBreakpoint(0), nullptr);
}
