// Message ids: the heading texts of the library's reports.
#pragma once

#include "interfaces/Export.h"

namespace pyx {

// Declares the heading texts as exported constant pointers, each defined once in the matching
// source file, so that the library and a host linked to it share them. The extern is needed:
// without it each line would be a definition of a const with no initial value, which does not
// compile. The definitions are set from string literals before any constructor runs at load, so a
// report made that early can already use them.
PYX_EXPORT extern const char* const PYX_ID_ADD_CALLBACK;
PYX_EXPORT extern const char* const PYX_ID_BPT_ERROR;
PYX_EXPORT extern const char* const PYX_ID_CONFIG_FILE_ERROR;
PYX_EXPORT extern const char* const PYX_ID_DISABLE_THREAD_MARSHALLING;
PYX_EXPORT extern const char* const PYX_ID_DUMP_ERROR;
PYX_EXPORT extern const char* const PYX_ID_EVS_EXISTS;
PYX_EXPORT extern const char* const PYX_ID_GET_REPORT_HANDLER;
PYX_EXPORT extern const char* const PYX_ID_GET_SCHEDULER;
PYX_EXPORT extern const char* const PYX_ID_INCOMPATIBLE_PTHREADS;
PYX_EXPORT extern const char* const PYX_ID_INITIALIZE_NOT_CALLED;
PYX_EXPORT extern const char* const PYX_ID_INSTANCE_NOT_FOUND;
PYX_EXPORT extern const char* const PYX_ID_INSTANTIATE_FAILED;
PYX_EXPORT extern const char* const PYX_ID_INTERNAL_ERROR;
PYX_EXPORT extern const char* const PYX_ID_INVALID_FACTORY;
PYX_EXPORT extern const char* const PYX_ID_INVALID_SIMCONTROL;
PYX_EXPORT extern const char* const PYX_ID_KV_DEPRECATION;
PYX_EXPORT extern const char* const PYX_ID_LIST_INST_ERROR;
PYX_EXPORT extern const char* const PYX_ID_LIST_MEM_ERROR;
PYX_EXPORT extern const char* const PYX_ID_LIST_REG_ERROR;
PYX_EXPORT extern const char* const PYX_ID_LOAD_APPLICATION;
PYX_EXPORT extern const char* const PYX_ID_LOAD_DATA;
PYX_EXPORT extern const char* const PYX_ID_PARAM_ERROR;
PYX_EXPORT extern const char* const PYX_ID_REGISTER_PLUGINS;
PYX_EXPORT extern const char* const PYX_ID_RESTORE_ERROR;
PYX_EXPORT extern const char* const PYX_ID_SAVE_ERROR;
PYX_EXPORT extern const char* const PYX_ID_START_ERROR;
PYX_EXPORT extern const char* const PYX_ID_TQ_DEBUG_POINT;

} // namespace pyx
