// The message-id texts of the library's reports.
#include "Framework/Runtime/PyxMessageIds.h"

namespace pyx {

// Ids that no caller fixed a text for have short texts in the same style.
const char* const PYX_ID_ADD_CALLBACK = "add callback failed";
// A const pointer at namespace scope would normally be private to its unit; the extern
// declarations in the included header give these definitions external linkage, so that header must
// stay included here.
const char* const PYX_ID_BPT_ERROR = "breakpoint error";
const char* const PYX_ID_CONFIG_FILE_ERROR = "config file error";
const char* const PYX_ID_DISABLE_THREAD_MARSHALLING = "disabling thread marshalling";
const char* const PYX_ID_DUMP_ERROR = "memory dump error";
const char* const PYX_ID_EVS_EXISTS = "EVS already exists";
const char* const PYX_ID_GET_REPORT_HANDLER = "get report handler failed";
const char* const PYX_ID_GET_SCHEDULER = "get scheduler failed";
// The two literals join into one string, and the space that ends the first keeps the words apart.
const char* const PYX_ID_INCOMPATIBLE_PTHREADS =
    "the pthreads library on this Linux system is not compatible with Haldor Orrery: the 'NPTL' version of "
    "pthreads is required.";
// Written as a full sentence with the remedy in it, unlike the short phrases around it.
const char* const PYX_ID_INITIALIZE_NOT_CALLED =
    "simulation not properly initialized: did you forget to call pyx_initialize()?";
const char* const PYX_ID_INSTANCE_NOT_FOUND = "instance not found";
const char* const PYX_ID_INSTANTIATE_FAILED = "instantiate() failed";
// The parameter code fills its error records with an equal text from a literal of its own, so a
// change here does not reach those.
const char* const PYX_ID_INTERNAL_ERROR = "internal error";
const char* const PYX_ID_INVALID_FACTORY = "factory pointer must not be NULL";
const char* const PYX_ID_INVALID_SIMCONTROL = "simulation control pointer must not be NULL";
// The one id with the form of a path instead of a readable phrase, so it makes a poor heading for
// people.
const char* const PYX_ID_KV_DEPRECATION = "/Haldor/Orrery/deprecated";
const char* const PYX_ID_LIST_INST_ERROR = "list instance error";
const char* const PYX_ID_LIST_MEM_ERROR = "list memory error";
const char* const PYX_ID_LIST_REG_ERROR = "list register error";
const char* const PYX_ID_LOAD_APPLICATION = "load application failed";
const char* const PYX_ID_LOAD_DATA = "load data failed";
const char* const PYX_ID_PARAM_ERROR = "parameter error";
const char* const PYX_ID_REGISTER_PLUGINS = "register plugins failed";
const char* const PYX_ID_RESTORE_ERROR = "restore command failed";
const char* const PYX_ID_SAVE_ERROR = "save command failed";
const char* const PYX_ID_START_ERROR = "set start PC failed";
const char* const PYX_ID_TQ_DEBUG_POINT = "stop at a debug point failed";

} // namespace pyx
