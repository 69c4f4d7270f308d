// Parameter values of a host-written debug target.
#include "Framework/Runtime/HostTargetFixture.h"

using namespace pyxtest;
using namespace mdlapi;

namespace {

class RecordingParams : public pyx::pyx_debug_params_if {
public:
    bool get_parameter(const std::string& name, std::string& value) override
    {
        if (!values.count(name))
            return false;
        value = values[name];
        return true;
    }
    bool set_parameter(const std::string& name, const std::string& value) override
    {
        sets.emplace_back(name, value);
        if (refuse.count(name))
            return false;
        values[name] = value;
        return true;
    }
    std::map<std::string, std::string> values;
    std::map<std::string, bool> refuse;
    std::vector<std::pair<std::string, std::string>> sets;
};

class ParamValues : public HostTargetTest {
protected:
    ParamValues()
    {
        auto& t = make();
        t.set_params_if(&params);
        t.add_param("count", "", pyx::PYX_DEBUG_PARAM_INT, true, 0, 1000, 5, "");
        t.add_param("label", "", pyx::PYX_DEBUG_PARAM_STRING, false, 0, 0, 0, "x");
        t.add_param("on", "", pyx::PYX_DEBUG_PARAM_BOOL, true, 0, 1, 0, "");
        char en[16] = {};
        en[XOBA_CB_Refresh] = 1;
        xoba->XOBAXfaceAddCallback(&listener, en);
    }
    XOBAParameterValue_t value(uint32_t id, int64_t v = 0, const char* text = "")
    {
        XOBAParameterValue_t p{};
        p.parameterID = id;
        p.intValue = v;
        p.dataType = id == 0 ? 3 : id == 1 ? 1 : 2;
        std::strncpy(p.stringValue, text, sizeof p.stringValue - 1);
        return p;
    }
    RecordingParams params;
    RecordingCallback listener;
};

} // namespace

TEST_F(ParamValues, ReadingConvertsTheHostText)
{
    struct Case {
        uint32_t id;
        std::string text;
        XOBAReturn_t status;
        int64_t intValue;
        std::string error;
    };
    const Case cases[] = {
        {0, "0x10", XOBA_STATUS_OK, 16, ""},
        {0, "010", XOBA_STATUS_OK, 8, ""},
        {0, "12abc", XOBA_STATUS_GeneralError, 0, "parameter \"count\": invalid value \"12abc\""},
        {1, std::string(1023, 's'), XOBA_STATUS_OK, 0, ""},
        {1, std::string(1024, 's'), XOBA_STATUS_GeneralError, 0, "*"},
        {2, "true", XOBA_STATUS_OK, 1, ""},
    };
    const char* names[] = {"count", "label", "on"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        params.values[names[c.id]] = c.text;
        XOBAParameterValue_t v{};
        v.parameterID = c.id;
        uint32_t n = 99;
        EXPECT_EQ(xoba->XOBAGetParameterValues(1, &n, &v), c.status);
        EXPECT_EQ(n, c.status == XOBA_STATUS_OK ? 1u : 0u);
        std::string err = lastError();
        if (c.error == "*") {
            EXPECT_EQ(err.rfind("parameter \"label\": invalid value", 0), 0u);
        } else {
            EXPECT_EQ(err, c.error);
        }
        if (c.status == XOBA_STATUS_OK && c.id != 1) {
            EXPECT_EQ(v.intValue, c.intValue);
        }
        if (c.status == XOBA_STATUS_OK && c.id == 1) {
            EXPECT_EQ(std::string(v.stringValue), c.text);
        }
    }
    // Host refusal, undeclared id (count of records before it, no text).
    params.values.erase("on");
    params.values["count"] = "1";
    XOBAParameterValue_t two[2] = {value(0), value(2)};
    uint32_t n = 0;
    EXPECT_EQ(xoba->XOBAGetParameterValues(2, &n, two), XOBA_STATUS_GeneralError);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(lastError(), "error while getting parameter \"on\"");
    two[1] = value(7);
    EXPECT_EQ(xoba->XOBAGetParameterValues(2, &n, two), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(lastError(), "");
    EXPECT_EQ(xoba->XOBAGetParameterValues(0, &n, two), XOBA_STATUS_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(xoba->XOBAGetParameterValues(1, nullptr, two), XOBA_STATUS_IllegalArgument);
}

TEST_F(ParamValues, SettingStopsAtTheFirstBadRecord)
{
    XOBAFactoryErrorMessage_t error{};
    error.errorCode = 77;
    EXPECT_EQ(xoba->XOBASetParameters(0, nullptr, &error), XOBA_STATUS_OK);
    EXPECT_EQ(error.errorCode, 77u);
    EXPECT_EQ(xoba->XOBASetParameters(1, nullptr, &error), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(error.errorCode, 11u);
    EXPECT_EQ(error.erroneousParameterId, 0xFFFFFFFFu);
    EXPECT_EQ(error.severity, XOBAFACT_SEVERITY_WARNING);

    // Ids 0 and 7: 0 is set, 7 is undeclared, one refresh.
    XOBAParameterValue_t set[2] = {value(0, 42), value(7)};
    EXPECT_EQ(xoba->XOBASetParameters(2, set, &error), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(params.values["count"], "42");
    EXPECT_EQ(error.errorCode, 10u);
    EXPECT_EQ(error.erroneousParameterId, 7u);
    EXPECT_EQ(std::string(error.message).rfind("invalid parameter ID 7 (note that", 0), 0u);
    EXPECT_EQ(std::string(error.message).back(), '\n');
    EXPECT_EQ(listener.refreshes, std::vector<uint32_t>{8});

    listener.refreshes.clear();
    XOBAParameterValue_t outOfRange = value(0, 5000);
    EXPECT_EQ(xoba->XOBASetParameters(1, &outOfRange, &error), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(error.errorCode, 9u);
    EXPECT_STREQ(error.message, "invalid parameter value");
    params.refuse["label"] = true;
    XOBAParameterValue_t label = value(1, 0, "name");
    EXPECT_EQ(xoba->XOBASetParameters(1, &label, &error), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(error.errorCode, 11u);
    EXPECT_STREQ(error.message, "error while setting parameter");
    EXPECT_TRUE(listener.refreshes.empty());
    XOBAParameterValue_t on = value(2, 1);
    EXPECT_EQ(xoba->XOBASetParameters(1, &on, &error), XOBA_STATUS_OK);
    EXPECT_EQ(listener.refreshes, std::vector<uint32_t>{8});
}

TEST_F(HostTargetTest, ParameterCallsWithoutHostInterface)
{
    make().add_param("p", "", pyx::PYX_DEBUG_PARAM_INT, true, 0, 9, 0, "");
    XOBAParameterValue_t v{};
    uint32_t n = 0;
    EXPECT_EQ(xoba->XOBAGetParameterValues(1, &n, &v), XOBA_STATUS_CmdNotSupported);
    XOBAFactoryErrorMessage_t error{};
    EXPECT_EQ(xoba->XOBASetParameters(1, &v, &error), XOBA_STATUS_CmdNotSupported);
    EXPECT_STREQ(error.message, "internal error");
}
