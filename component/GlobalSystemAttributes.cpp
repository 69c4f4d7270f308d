// The process-wide name filter.
#include "component/GlobalSystemAttributes.h"

#include "foundation/text/GlobStyleMatch.h"

#include <atomic>
#include <stdexcept>

namespace {
// The atomic covers the pointer alone. The rules behind it are read and changed without a lock, so
// callers have to order those accesses themselves.
std::atomic<GlobalSystemAttributes*> currentAttributes{nullptr};
}

GlobalSystemAttributes::GlobalSystemAttributes() { currentAttributes.store(this); }

GlobalSystemAttributes::~GlobalSystemAttributes() { currentAttributes.store(nullptr); }

void GlobalSystemAttributes::addExcludePattern(const std::string& pattern)
{
    if (!pattern.empty())
        rules.emplace_back(pattern, false);
}

void GlobalSystemAttributes::addIncludePattern(const std::string& pattern)
{
    if (!pattern.empty())
        rules.emplace_back(pattern, true);
}

bool GlobalSystemAttributes::isIncluded(const std::string& name)
{
    if (name.empty())
        return false;
    bool included = true;
    // The walk does not stop at a match, because a later rule may overturn it: with exclude a* and
    // then include ab*, the name abc goes false and then true, while axe stays false.
    for (const auto& [pattern, include] : rules) {
        bool matches = false;
        // Caught per rule, so one malformed pattern leaves the rules after it in force.
        try {
            matches = GlobStyleMatch(pattern, name);
        } catch (const std::runtime_error&) {
            // A pattern with an open class or a trailing backslash.
        }
        if (matches)
            included = include;
    }
    return included;
}

GlobalSystemAttributes* GlobalSystemAttributes::current() { return currentAttributes.load(); }
