// What the remote XOBA server holds for all its debuggers together: the
// calls that wait for their turn (those of debuggers that left included),
// the large answers being made, the frames being received and the output
// that waits for a debugger to read it.
#pragma once

#include <atomic>
#include <cstddef>

namespace mdlapi {

class XOBAHeldBytes {
public:
    // Default of the bound; XOBA_COMM_HELD_LIMIT gives it in MiB.
    static constexpr size_t kDefaultLimit = size_t{256} << 20;
    // A call of at most kSmallCall bytes (a step, a register read) may pass
    // the bound by up to kSmallReserve: large calls that fill it do not keep
    // the small ones out.
    static constexpr size_t kSmallCall = 4096;
    static constexpr size_t kSmallReserve = size_t{1} << 20;
    // A stop or the end of the simulation of at most kControlCall bytes has
    // room of its own: small calls that use the reserve up do not keep it
    // out either. At most 64 calls wait per connection, and there are at
    // most 1023 connections, so these hold at most 4 MiB.
    static constexpr size_t kControlCall = 64;

    // Process-wide, as the connection server is; reads the variable once.
    static XOBAHeldBytes& instance();

    // Takes bytes when the total stays within the bound (for a small call,
    // within the bound and the reserve); false, taking nothing, otherwise.
    bool take(size_t bytes) { return take(bytes, bytes <= kSmallCall); }
    bool take(size_t bytes, bool small);
    // Takes bytes whatever the total; true when it is still within the bound.
    bool force(size_t bytes);
    // A stop or the end of the simulation (at most kControlCall bytes):
    // counted, never refused.
    void takeControl(size_t bytes) { m_held.fetch_add(bytes, std::memory_order_relaxed); }
    void give(size_t bytes);

    // The buffer a running call makes for its answer (a large read) while
    // it lives: calls of many debuggers run at once, and each may wait long
    // with its buffer made. One above kSmallCall takes from the bound; where
    // it finds no room, makeRoom is asked for some (true: it made some) as
    // often as it makes it, and the call is refused when it makes none.
    class Share {
    public:
        Share() = default;
        ~Share() { instance().give(m_bytes); }
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        // False, taking nothing, when the bound has no room for bytes.
        template <typename MakeRoom>
        bool take(size_t bytes, MakeRoom&& makeRoom)
        {
            if (bytes <= kSmallCall)
                return true;
            bool taken = instance().take(bytes, false);
            while (!taken && makeRoom())
                taken = instance().take(bytes, false);
            m_bytes += taken ? bytes : 0;
            return taken;
        }

    private:
        size_t m_bytes = 0;
    };

    size_t held() const { return m_held.load(std::memory_order_relaxed); }
    size_t limit() const { return m_limit.load(std::memory_order_relaxed); }
    void setLimit(size_t bytes) { m_limit.store(bytes, std::memory_order_relaxed); }

private:
    XOBAHeldBytes();
    std::atomic<size_t> m_held{0};
    std::atomic<size_t> m_limit;
};

} // namespace mdlapi
