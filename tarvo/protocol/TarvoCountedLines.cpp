// The counted error lines of messages from other parties.
#include "tarvo/protocol/TarvoCountedLines.h"

namespace tarvo::r0main {

namespace {

bool isPowerOfTen(uint64_t n)
{
    while (n >= 10 && n % 10 == 0)
        n /= 10;
    return n == 1;
}

} // namespace

bool TarvoCountedLines::admit(TarvoLogger& logger, const std::string& kind, uint64_t sender)
{
    uint64_t n = 0;
    bool shared = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto key = std::make_pair(kind, sender);
        auto it = seen.find(key);
        if (it == seen.end() && seen.size() >= kCounted) {
            key = {std::string(), kUnnamed};
            it = seen.find(key);
            shared = true;
        }
        if (it == seen.end())
            it = seen.emplace(key, 0).first;
        n = ++it->second;
    }
    if (n <= kShown)
        return true;
    if (!isPowerOfTen(n - kShown))
        return false;
    const std::string from = sender == kUnnamed ? std::string() : " from instance " + std::to_string(sender);
    tarvo_log_error(logger, "lines like \"" + (shared ? std::string("(of other kinds or senders)") : kind) + "\"" +
                                (shared ? std::string() : from) + " not written so far: " +
                                std::to_string(n - kShown) + " (" + std::to_string(kShown) +
                                " of each kind are written per sender)\n");
    return false;
}

void TarvoCountedLines::error(TarvoLogger& logger, const std::string& kind, uint64_t sender, const std::string& text)
{
    if (admit(logger, kind, sender))
        tarvo_log_error(logger, text);
}

} // namespace tarvo::r0main
