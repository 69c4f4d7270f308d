// Checker for a comma-separated keyword list typed by a user: the caller asks,
// group by group, which alternative the list holds; conflicts and unknown
// keywords are reported with carets under the keywords concerned.
#pragma once

#include "interfaces/Export.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vq::parse {

class PYX_EXPORT KeywordList {
public:
    struct Entry {
        size_t start = 0; // position of the keyword in text
        size_t length = 0; // length of the keyword
        std::string name; // the piece without spaces at either end
        bool found = false;
    };

    explicit KeywordList(const std::string& text);

    // Which of names[0..count) the list holds: (index, true), (defaultIndex,
    // true) when none, or ok false after a conflict, which is reported on os.
    std::pair<unsigned, bool> chooseAlternative(std::ostream& os, const std::string& header,
                                                const std::string& description, const char* const* names, size_t count,
                                                unsigned defaultIndex);
    // True when every keyword was recognised; otherwise reports the others
    // and the accepted keywords on os.
    bool checkAllFound(std::ostream& os, const std::string& header);
    void dump(std::ostream& os);

    std::string text;
    std::vector<Entry> entries;
    std::string report; // accepted keywords, one line per question
    uint32_t errorCount = 0;

private:
    // Caret lines are as long as the keyword's position, so one report of
    // many keywords would cost the list's size squared. A report writes
    // caret lines while they fit its budget (budgetOfReport); past it a
    // keyword is named with its position instead.
    size_t budgetOfReport() const;
    void writeCaretLine(std::ostream& os, const Entry& entry, size_t indent, bool lineFeed, size_t& budget) const;
};

} // namespace vq::parse
