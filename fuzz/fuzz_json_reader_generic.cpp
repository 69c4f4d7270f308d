// Fuzzes the generic path of the JSON reader (a reader of its own, called
// through the virtual character functions) and checks that it agrees with
// the stream reader's fast path on what parses, what it yields and how many
// reports it makes.
#include "foundation/json/JSONReader.h"

#include <cstdint>
#include <sstream>
#include <string>

namespace {

class TextReader : public vq::JSONReader {
public:
    explicit TextReader(const std::string& text) : m_text(text) {}
    int peek() override { return m_at < m_text.size() ? static_cast<unsigned char>(m_text[m_at]) : -1; }
    void advance() override
    {
        if (m_at < m_text.size())
            ++m_at;
    }
    bool eof() override { return m_at >= m_text.size(); }
    void error(const char*) override { ++m_errors; }
    unsigned errors() const { return m_errors; }

private:
    const std::string& m_text;
    size_t m_at = 0;
    unsigned m_errors = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool allowTrailing = data[0] & 1;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    TextReader generic(text);
    vq::JSONValue value;
    const bool ok = generic.parseDocument(value, allowTrailing);
    std::istringstream in(text);
    vq::JSONStreamReader fast(in);
    vq::JSONValue fastValue;
    if (fast.parseDocument(fastValue, allowTrailing) != ok || !(fastValue == value))
        __builtin_trap();
    // Both paths make the same reports, those of alternatives tried included.
    unsigned fastReports = 0;
    const std::string log = fast.errors();
    for (size_t at = log.find("Error: "); at != std::string::npos; at = log.find("Error: ", at + 1))
        ++fastReports;
    if (fastReports != generic.errors())
        __builtin_trap();
    return 0;
}
