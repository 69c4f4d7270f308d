// The bound over what the remote server holds for all debuggers together.
#include "debug/xoba/remote/XOBAHeldBytes.h"

#include "debug/xoba/remote/IPCLog.h"

#include <cstdlib>
#include <string>

namespace mdlapi {

namespace {

// Keeps one atomic total of held bytes against a limit read from the environment when instance is
// first called: take adds where the bytes fit, force adds regardless, and give subtracts what the
// caller returns.
size_t limitSetting()
{
    std::string text;
    if (!getEnvString("XOBA_COMM", "HELD_LIMIT", text, ""))
        return XOBAHeldBytes::kDefaultLimit;
    char* end = nullptr;
    const unsigned long long mib = std::strtoull(text.c_str(), &end, 10);
    // Zero also covers text without digits; the upper bound keeps the shift below within 2^44
    // bytes.
    if (text.empty() || end == nullptr || *end != '\0' || mib == 0 || mib > (size_t{1} << 24)) {
        ipcWarn("XOBA_COMM_HELD_LIMIT: not a number of MiB from 1: '%s'; using %zu", text.c_str(),
                XOBAHeldBytes::kDefaultLimit >> 20);
        return XOBAHeldBytes::kDefaultLimit;
    }
    return static_cast<size_t>(mib) << 20;
}

} // namespace

XOBAHeldBytes::XOBAHeldBytes() : m_limit(limitSetting()) {}

XOBAHeldBytes& XOBAHeldBytes::instance()
{
    static XOBAHeldBytes held;
    return held;
}

bool XOBAHeldBytes::take(size_t bytes, bool small)
{
    const size_t bound = limit() + (small ? kSmallReserve : 0);
    size_t now = m_held.load(std::memory_order_relaxed);
    do {
        // Testing bytes against bound first keeps bound - bytes from wrapping; a failed exchange
        // reloads now, so the test runs again on the fresh total.
        if (bytes > bound || now > bound - bytes)
            return false;
    } while (!m_held.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
    return true;
}

bool XOBAHeldBytes::force(size_t bytes)
{
    return m_held.fetch_add(bytes, std::memory_order_relaxed) + bytes <= limit();
}

void XOBAHeldBytes::give(size_t bytes) { m_held.fetch_sub(bytes, std::memory_order_relaxed); }

} // namespace mdlapi
