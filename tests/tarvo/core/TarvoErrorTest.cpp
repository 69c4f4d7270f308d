// Error codes, their texts, and the text forms of the error exceptions.
#include "tarvo/core/TarvoErrorCode.h"
#include "tarvo/core/TarvoErrorException.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>

using namespace tarvo::r0main;

namespace {

// The protocol's code table, written out independently of the library's.
const std::pair<int32_t, const char*> kCodeTable[] = {
    {-178, "E_malformatted_response"},
    {-177, "E_malformatted_request"},
    {-176, "E_u64json_encoding_error"},
    {0, "E_ok"},
    {1, "E_no_response_yet"},
    {57600, "E_unknown_instance_id"},
    {57601, "E_unknown_resource_id"},
    {57602, "E_data_size_error"},
    {57603, "E_unknown_memory_space_id"},
    {57604, "E_unknown_event_source"},
    {57605, "E_unknown_event_field"},
    {57606, "E_unknown_event_stream_id"},
    {57607, "E_unknown_disassembly_mode"},
    {57608, "E_unknown_callback_instance_id"},
    {57609, "E_syncEc_mode_not_supported"},
    {57610, "E_counter_mode_not_supported"},
    {57611, "E_unknown_file_descriptor"},
    {57612, "E_invalid_context"},
    {57613, "E_unknown_sync_level"},
    {57614, "E_invalid_instName"},
    {57615, "E_instance_already_registered"},
    {57616, "E_function_not_supported_by_instance"},
    {57617, "E_unsupported_argument_name"},
    {57618, "E_unsupported_argument_value"},
    {57619, "E_address_out_of_range"},
    {57620, "E_unknown_resource_group"},
    {57621, "E_unknown_event_source_id"},
    {57622, "E_io_error"},
    {57623, "E_unknown_image_format"},
    {57624, "E_image_format_error"},
    {57625, "E_error_opening_file"},
    {57626, "E_missing_mandatory_argument"},
    {57627, "E_not_supported_for_event_source"},
    {57628, "E_not_a_counter"},
    {57629, "E_unaligned_access"},
    {57630, "E_unsupported_attribute_name"},
    {57631, "E_unsupported_attribute_value"},
    {57632, "E_unsupported_attribute_combination"},
    {57633, "E_unsupported_breakpoint_type"},
    {57634, "E_unsupported_argument_combination"},
    {57635, "E_invalid_rwMode"},
    {57636, "E_unknown_breakpoint_id"},
    {57637, "E_unsupported_translation"},
    {57638, "E_unit_not_supported"},
    {57639, "E_unknown_function_name"},
    {57640, "E_writing_init_time_parameter"},
    {57641, "E_not_connected"},
    {57642, "E_index_out_of_range"},
    {57643, "E_unknown_table_id"},
    {57644, "E_argument_type_mismatch"},
    {57645, "E_not_supported_while_instance_is_blocked"},
    {57646, "E_unsupported_mode"},
    {57647, "E_unknown_instance_name"},
    {57648, "E_connection_refused"},
    {57649, "E_timeout"},
    {57650, "E_unknown_hostname"},
    {57651, "E_socket_error"},
    {57652, "E_thread_error"},
    {57653, "E_not_compatible"},
    {57654, "E_already_connected"},
    {57655, "E_error_reading_write_only_resource"},
    {57656, "E_error_writing_read_only_resource"},
    {57657, "E_error_reading_resource"},
    {57658, "E_error_writing_resource"},
    {57659, "E_not_implemented"},
    {57660, "E_operation_interrupted"},
    {57661, "E_error_setting_breakpoint"},
    {57662, "E_error_deleting_breakpoint"},
    {57663, "E_error_creating_event_stream"},
    {57664, "E_error_enabling_event_stream"},
    {57665, "E_error_disabling_event_stream"},
    {57666, "E_error_memory_abort"},
    {57667, "E_approximation"},
    {57668, "E_value_not_available"},
    {57669, "E_current_thread_does_not_have_a_message_queue"},
    {57670, "E_server_already_running"},
    {57671, "E_server_not_running"},
    {57672, "E_error_loading_dso"},
    {57673, "E_invalid_plugin"},
    {57674, "E_plugin_already_loaded"},
    {57675, "E_error_writing_read_only_cell"},
    {57676, "E_invalid_breakpoint_condition"},
    {57677, "E_full_reset_not_supported"},
    {57678, "E_simulation_running"},
    {57679, "E_function_already_registered"},
    {57680, "E_event_source_already_registered"},
    {57681, "E_error_saving_checkpoint"},
    {57682, "E_error_restoring_checkpoint"},
    {57683, "E_unsupported_option_name"},
    {57684, "E_unsupported_option_value"},
    {57685, "E_unsupported_option_combination"},
    {57686, "E_stepping_blocked"},
    {57687, "E_unknown_resource_name"},
    {57688, "E_unknown_event_buffer_id"},
    {57689, "E_syntax_error"},
    {57696, "E_help_message"},
    {61184, "E_internal_error"},
    {61200, "E_type_mismatch"},
    {61201, "E_unknown_member"},
    {61202, "E_json_parse_error"},
    {61203, "E_invalid_numeric_value"},
    {268435456, "E_internal"},
    {268435460, "E_unknown_parameter_name"},
    {536870911, "E_internal_max"},
};

TarvoErrorCode code(int32_t v) { return static_cast<TarvoErrorCode>(v); }

TEST(TarvoErrorCode, EveryNamedCode)
{
    for (const auto& [value, name] : kCodeTable) {
        EXPECT_STREQ(errorCodeName(code(value)), name) << value;
        EXPECT_EQ(errorCodeToString(code(value)), name) << value;
    }
    // Every other value of the dense block and around the groups has no name.
    int named = 0;
    for (int32_t v = -300; v <= 62000; ++v)
        if (std::string(errorCodeName(code(v))) != "(unknown error code)")
            ++named;
    EXPECT_EQ(named, 101);
}

TEST(TarvoErrorCode, UnknownCodeTexts)
{
    const std::pair<int32_t, const char*> cases[] = {
        {57690, "(unknown error code 0xe15a)"},
        {268435457, "(unknown error code 0x10000001)"},
        {268435458, "(unknown error code 0x10000002)"},
        {57695, "(unknown error code 0xe15f)"},
        {2, "(unknown error code 0x0002)"},
        {65536, "(unknown error code 0x10000)"},
        {-1, "(unknown error code -0x0001)"},
        {INT32_MIN, "(unknown error code -0x80000000)"},
        {0x1234, "(unknown error code 0x1234)"},
        {-5, "(unknown error code -0x0005)"},
        {268435461, "(unknown error code 0x10000005)"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_STREQ(errorCodeName(code(value)), "(unknown error code)") << value;
        EXPECT_EQ(errorCodeToString(code(value)), text) << value;
    }
}

struct FormCase {
    std::shared_ptr<TarvoErrorException> e;
    const char* what;
    const char* toString;
};

TEST(TarvoErrorException, TextFormsOfEveryClass)
{
    constexpr U64JsonMemberName kParams = U64JsonMemberName::make("params");
    const FormCase cases[] = {
        {std::make_shared<TarvoErrorException>(E_ok), "TarvoErrorException(errorCode=E_ok)", "E_ok"},
        {std::make_shared<TarvoErrorException>(code(0x1234)),
         "TarvoErrorException(errorCode=(unknown error code 0x1234))", "(unknown error code 0x1234)"},
        {std::make_shared<TarvoErrorExceptionCString>(E_malformatted_request, "Received malformatted request."),
         "TarvoErrorExceptionCString(errorCode=E_malformatted_request, message=Received malformatted request.)",
         "E_malformatted_request: Received malformatted request."},
        {std::make_shared<TarvoErrorExceptionString>(E_error_loading_dso, "Failed", "{x:1}"),
         "TarvoErrorExceptionString(errorCode=E_error_loading_dso, message=Failed, data={x:1})",
         "E_error_loading_dso: Failed (data={x:1})"},
        {std::make_shared<TarvoErrorU64JsonEncodingError>("Out of data."),
         "TarvoErrorU64JsonEncodingError(errorCode=E_u64json_encoding_error, message=Out of data.)",
         "E_u64json_encoding_error: Out of data."},
        {std::make_shared<TarvoErrorTypeMismatch>("Expected object.", "params", E_type_mismatch),
         "TarvoErrorTypeMismatch(errorCode=E_type_mismatch, message=Expected object., data={name:\"params\"})",
         "E_type_mismatch: Expected object. (data={name:\"params\"})"},
        {std::make_shared<TarvoErrorTypeMismatch>("Expected object.", "", E_type_mismatch),
         "TarvoErrorTypeMismatch(errorCode=E_type_mismatch, message=Expected object.)",
         "E_type_mismatch: Expected object."},
        {std::make_shared<TarvoErrorUnknownMember>("instName"),
         "TarvoErrorUnknownMember(errorCode=E_unknown_member, message=Unknown object member., "
         "data={name:\"instName\"})",
         "E_unknown_member: Unknown object member. (data={name:\"instName\"})"},
        {std::make_shared<TarvoErrorUnknownMember>(kParams),
         "TarvoErrorUnknownMember(errorCode=E_unknown_member, message=Unknown object member., data={name:\"params\"})",
         "E_unknown_member: Unknown object member. (data={name:\"params\"})"},
        {std::make_shared<TarvoInternalError>("boom"), "TarvoInternalError(errorCode=E_internal_error, message=boom)",
         "E_internal_error: boom"},
        {std::make_shared<TarvoErrorJsonParseError>("bad"),
         "TarvoErrorJsonParseError(errorCode=E_json_parse_error, message=bad)", "E_json_parse_error: bad"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.e->what(), c.what);
        EXPECT_EQ(c.e->toString(), c.toString);
        EXPECT_EQ(c.e->getCall(), "");
    }
}

TEST(TarvoErrorException, MessagesAndCachedWhat)
{
    TarvoErrorExceptionCString c(E_io_error, "fixed");
    c.setMessage("other");
    EXPECT_EQ(c.getMessage(), "fixed");
    EXPECT_EQ(c.getData(), "");

    TarvoErrorExceptionString s(E_io_error, "first", "");
    EXPECT_STREQ(s.what(), "TarvoErrorExceptionString(errorCode=E_io_error, message=first)");
    s.setMessage("second");
    EXPECT_EQ(s.toString(), "E_io_error: second");
    EXPECT_STREQ(s.what(), "TarvoErrorExceptionString(errorCode=E_io_error, message=first)");
    TarvoErrorExceptionString copy(s);
    EXPECT_STREQ(copy.what(), "TarvoErrorExceptionString(errorCode=E_io_error, message=second)");
    EXPECT_NE(copy.what(), s.what());
}

TEST(TarvoErrorException, MemberContext)
{
    TarvoErrorTypeMismatch e("m", "a\"b\nc", E_type_mismatch);
    EXPECT_EQ(e.getData(), "{name:\"a\\\"b\\nc\"}");
    U64JsonMemberName overlong{3, {0x4847464544434241ull | 0xFF, 0x504F4E4D4C4B4A49ull, 0x5857565554535251ull}};
    e.setMemberContext(overlong);
    EXPECT_EQ(e.getData(), "{name:\"BCDEFGHIJKLMNOPQRSTUVWX\"}");
}

TEST(TarvoErrorException, RethrowKeepsClassAndContext)
{
    try {
        try {
            throw TarvoErrorTypeMismatch("Value is not a string.", "", E_type_mismatch);
        } catch (TarvoErrorTypeMismatch& e) {
            e.setMemberContext("instName");
            throw TarvoErrorTypeMismatch(e);
        }
    } catch (const TarvoErrorException& e) {
        EXPECT_STREQ(e.getClassName(), "TarvoErrorTypeMismatch");
        EXPECT_NE(dynamic_cast<const TarvoErrorTypeMismatch*>(&e), nullptr);
        EXPECT_STREQ(e.what(),
                     "TarvoErrorTypeMismatch(errorCode=E_type_mismatch, message=Value is not a string., "
                     "data={name:\"instName\"})");
    }
}

} // namespace
