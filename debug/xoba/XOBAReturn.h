// Status codes of every XOBA operation. Public: plug-ins and remote clients
// compile against this header alone.
#pragma once

#include <cstdint>

namespace mdlapi {

// Fixed at 32 bits so that any value read from a peer is representable;
// values above XOBA_STATUS_PermissionDenied are never produced here.
enum XOBAReturn_t : uint32_t {
    XOBA_STATUS_OK = 0,
    XOBA_STATUS_GeneralError = 1,
    XOBA_STATUS_UnknownCommand = 2,
    XOBA_STATUS_IllegalArgument = 3,
    XOBA_STATUS_CmdNotSupported = 4,
    XOBA_STATUS_ArgNotSupported = 5,
    XOBA_STATUS_InsufficientResources = 6,
    XOBA_STATUS_TargetNotResponding = 7,
    XOBA_STATUS_TargetBusy = 8,
    XOBA_STATUS_BufferSize = 9,
    XOBA_STATUS_SecurityViolation = 10,
    XOBA_STATUS_PermissionDenied = 11,
};

} // namespace mdlapi
