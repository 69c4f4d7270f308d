// The XOBA implementation as a generated component sees it.
#include "debug/component/XOBAAdapter.h"

namespace vq {

XOBAAdapter::~XOBAAdapter() = default;

} // namespace vq
