// One-line reports on the companion packages' installations (SystemC, TLM,
// the model library), read from their version headers as plain text. Every
// problem becomes part of the returned line; nothing is printed or thrown.
// major and minor (either may be null) are written only when a version was
// found. Internal: not exported.
#pragma once

#include <string>

namespace vq {

// From $SYSTEMC_HOME/include/sysc/kernel/sc_ver.h.
std::string check_systemc_installation(int* major, int* minor);
// From $TLM_HOME, then $SYSTEMC_HOME: include/tlm/tlm_h/tlm_version.h, then
// include/tlm_core/tlm_2/tlm_version.h.
std::string check_tlm_installation(int* major, int* minor);
// From $WQLIB_HOME/include/wq/WQVersion.h.
std::string check_wqlib_installation(int* major, int* minor);

} // namespace vq
