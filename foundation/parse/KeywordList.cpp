// Keyword list checker.
#include "foundation/parse/KeywordList.h"

#include "foundation/text/StringHelpers.h"

namespace vq::parse {

KeywordList::KeywordList(const std::string& listText) : text(listText)
{
    report.reserve(8000);
    std::vector<std::string> pieces;
    vq::split(text, ",", false, pieces);
    size_t pieceStart = 0;
    for (const std::string& piece : pieces) {
        Entry e;
        size_t b = 0;
        size_t n = piece.size();
        while (b < n && piece[b] == ' ')
            ++b;
        while (n > b && piece[n - 1] == ' ')
            --n;
        if (b == n) {
            e.start = pieceStart;
            e.length = piece.size();
        } else {
            e.name = piece.substr(b, n - b);
            e.start = pieceStart + b;
            e.length = e.name.size();
        }
        entries.push_back(std::move(e));
        pieceStart += piece.size() + 1;
    }
}

size_t KeywordList::budgetOfReport() const { return 8 * text.size() + 65536; }

void KeywordList::writeCaretLine(std::ostream& os, const Entry& entry, size_t indent, bool lineFeed,
                                 size_t& budget) const
{
    const size_t carets = entry.length ? entry.length : 1;
    const size_t cost = entry.start + indent + carets;
    if (cost <= budget) {
        budget -= cost;
        os << std::string(entry.start + indent, ' ') << std::string(carets, '^');
    } else {
        budget = 0;
        os << std::string(indent, ' ') << '"' << entry.name << "\" at " << entry.start;
    }
    if (lineFeed)
        os << "\n";
}

std::pair<unsigned, bool> KeywordList::chooseAlternative(std::ostream& os, const std::string& header,
                                                         const std::string& description, const char* const* names,
                                                         size_t count, unsigned defaultIndex)
{
    report += "    ";
    report += description;
    if (names == nullptr)
        count = 0;
    const Entry* remembered = nullptr;
    unsigned rememberedIndex = 0;
    size_t budget = budgetOfReport();
    bool conflict = false;
    for (size_t i = 0; i < count; ++i) {
        const std::string name = names[i] != nullptr ? names[i] : "";
        report += i == 0 ? " " : (i + 1 == count ? " and " : ", ");
        report += name;
        for (Entry& e : entries) {
            if (e.name != name)
                continue;
            e.found = true;
            if (conflict) {
                writeCaretLine(os, e, 4, true, budget);
            } else if (remembered == nullptr) {
                remembered = &e;
                rememberedIndex = static_cast<unsigned>(i);
            } else {
                os << header << "\n"
                   << "    " << text << "\n";
                writeCaretLine(os, *remembered, 4, true, budget);
                writeCaretLine(os, e, 4, true, budget);
                remembered = nullptr;
                conflict = true;
            }
        }
    }
    report += ".\n";
    if (conflict) {
        ++errorCount;
        return {defaultIndex, false};
    }
    return {remembered != nullptr ? rememberedIndex : defaultIndex, true};
}

bool KeywordList::checkAllFound(std::ostream& os, const std::string& header)
{
    bool any = false;
    size_t budget = budgetOfReport();
    for (const Entry& e : entries) {
        if (e.found)
            continue;
        if (!any)
            os << header << "\n"
               << "    " << text << "\n";
        any = true;
        writeCaretLine(os, e, 4, true, budget);
    }
    if (!any)
        return true;
    ++errorCount;
    os << report;
    return false;
}

void KeywordList::dump(std::ostream& os)
{
    os << text << "\n";
    size_t budget = budgetOfReport();
    for (const Entry& e : entries) {
        writeCaretLine(os, e, 0, false, budget);
        if (e.found)
            os << "FOUND:";
        os << e.name << "\n";
    }
    os << "Number of errors: " << std::to_string(errorCount) << "\n" << report;
}

} // namespace vq::parse
