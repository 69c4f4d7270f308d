// Error lines that messages from other parties cause, counted by kind and
// sender: a few of each are written, then only how many more came.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/protocol/TarvoLogger.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace tarvo::r0main {

class PYX_EXPORT TarvoCountedLines {
public:
    // Lines of one kind written per sender before they are only counted.
    static constexpr uint64_t kShown = 3;
    // Kinds and senders counted apart; further ones share one count.
    static constexpr size_t kCounted = 64;
    // A sender that a message does not name (the sender of a response).
    static constexpr uint64_t kUnnamed = ~uint64_t{0};

    // Whether the next line of kind from sender is to be written in full;
    // when not, writes the count line itself at the 1st, 10th, 100th, ...
    // line left out. kind is the line's fixed text (without its numbers).
    bool admit(TarvoLogger& logger, const std::string& kind, uint64_t sender);
    // admit, then the error line text.
    void error(TarvoLogger& logger, const std::string& kind, uint64_t sender, const std::string& text);

private:
    std::mutex lock;
    std::map<std::pair<std::string, uint64_t>, uint64_t> seen;
};

} // namespace tarvo::r0main
