// Names and texts of the Tarvo error codes.
#include "tarvo/core/TarvoErrorCode.h"

#include <cstdio>
#include <cstring>

namespace tarvo::r0main {

namespace {

const char kUnknown[] = "(unknown error code)";

// Dense block 0xE100..0xE160; the gap 0xE15A..0xE15F has no names.
const char* const kFunctionErrors[] = {
    "E_unknown_instance_id",
    "E_unknown_resource_id",
    "E_data_size_error",
    "E_unknown_memory_space_id",
    "E_unknown_event_source",
    "E_unknown_event_field",
    "E_unknown_event_stream_id",
    "E_unknown_disassembly_mode",
    "E_unknown_callback_instance_id",
    "E_syncEc_mode_not_supported",
    "E_counter_mode_not_supported",
    "E_unknown_file_descriptor",
    "E_invalid_context",
    "E_unknown_sync_level",
    "E_invalid_instName",
    "E_instance_already_registered",
    "E_function_not_supported_by_instance",
    "E_unsupported_argument_name",
    "E_unsupported_argument_value",
    "E_address_out_of_range",
    "E_unknown_resource_group",
    "E_unknown_event_source_id",
    "E_io_error",
    "E_unknown_image_format",
    "E_image_format_error",
    "E_error_opening_file",
    "E_missing_mandatory_argument",
    "E_not_supported_for_event_source",
    "E_not_a_counter",
    "E_unaligned_access",
    "E_unsupported_attribute_name",
    "E_unsupported_attribute_value",
    "E_unsupported_attribute_combination",
    "E_unsupported_breakpoint_type",
    "E_unsupported_argument_combination",
    "E_invalid_rwMode",
    "E_unknown_breakpoint_id",
    "E_unsupported_translation",
    "E_unit_not_supported",
    "E_unknown_function_name",
    "E_writing_init_time_parameter",
    "E_not_connected",
    "E_index_out_of_range",
    "E_unknown_table_id",
    "E_argument_type_mismatch",
    "E_not_supported_while_instance_is_blocked",
    "E_unsupported_mode",
    "E_unknown_instance_name",
    "E_connection_refused",
    "E_timeout",
    "E_unknown_hostname",
    "E_socket_error",
    "E_thread_error",
    "E_not_compatible",
    "E_already_connected",
    "E_error_reading_write_only_resource",
    "E_error_writing_read_only_resource",
    "E_error_reading_resource",
    "E_error_writing_resource",
    "E_not_implemented",
    "E_operation_interrupted",
    "E_error_setting_breakpoint",
    "E_error_deleting_breakpoint",
    "E_error_creating_event_stream",
    "E_error_enabling_event_stream",
    "E_error_disabling_event_stream",
    "E_error_memory_abort",
    "E_approximation",
    "E_value_not_available",
    "E_current_thread_does_not_have_a_message_queue",
    "E_server_already_running",
    "E_server_not_running",
    "E_error_loading_dso",
    "E_invalid_plugin",
    "E_plugin_already_loaded",
    "E_error_writing_read_only_cell",
    "E_invalid_breakpoint_condition",
    "E_full_reset_not_supported",
    "E_simulation_running",
    "E_function_already_registered",
    "E_event_source_already_registered",
    "E_error_saving_checkpoint",
    "E_error_restoring_checkpoint",
    "E_unsupported_option_name",
    "E_unsupported_option_value",
    "E_unsupported_option_combination",
    "E_stepping_blocked",
    "E_unknown_resource_name",
    "E_unknown_event_buffer_id",
    "E_syntax_error",
    kUnknown,
    kUnknown,
    kUnknown,
    kUnknown,
    kUnknown,
    kUnknown,
    "E_help_message",
};
static_assert(sizeof(kFunctionErrors) / sizeof(kFunctionErrors[0]) == 97);

} // namespace

const char* errorCodeName(TarvoErrorCode code)
{
    const int32_t v = code;
    if (v >= E_unknown_instance_id && v <= E_help_message)
        return kFunctionErrors[v - E_unknown_instance_id];
    switch (code) {
    case E_malformatted_response:
        return "E_malformatted_response";
    case E_malformatted_request:
        return "E_malformatted_request";
    case E_u64json_encoding_error:
        return "E_u64json_encoding_error";
    case E_ok:
        return "E_ok";
    case E_no_response_yet:
        return "E_no_response_yet";
    case E_internal_error:
        return "E_internal_error";
    case E_type_mismatch:
        return "E_type_mismatch";
    case E_unknown_member:
        return "E_unknown_member";
    case E_json_parse_error:
        return "E_json_parse_error";
    case E_invalid_numeric_value:
        return "E_invalid_numeric_value";
    case E_internal:
        return "E_internal";
    // The protocol's table names only the two ends of the implementation
    // range. E_unknown_parameter_name is named as well: a FunctionInfo
    // quotes it among its codes, and a client that matches on the quoted
    // name must meet the same name in error texts. The library's other codes
    // inside the range travel by value alone.
    case E_unknown_parameter_name:
        return "E_unknown_parameter_name";
    case E_internal_max:
        return "E_internal_max";
    default:
        return kUnknown;
    }
}

std::string errorCodeToString(TarvoErrorCode code)
{
    const char* name = errorCodeName(code);
    if (name != kUnknown)
        return name;
    char buf[128];
    const long long v = static_cast<int32_t>(code);
    if (v >= 0)
        std::snprintf(buf, sizeof buf, "(unknown error code 0x%04llx)", static_cast<unsigned long long>(v));
    else
        std::snprintf(buf, sizeof buf, "(unknown error code -0x%04llx)", static_cast<unsigned long long>(-v));
    return buf;
}

} // namespace tarvo::r0main
