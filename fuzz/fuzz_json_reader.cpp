// Fuzzes the JSON reader. The first byte picks the stream's block size and
// whether trailing text is allowed; the result must not depend on the block
// size, and what is accepted must survive a write and a re-read.
#include "foundation/json/JSONReader.h"
#include "foundation/json/JSONWriter.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <streambuf>
#include <string>

namespace {

class Blocks : public std::streambuf {
public:
    Blocks(const char* data, size_t size, size_t block) : m_data(data), m_left(size), m_block(block) {}

protected:
    int_type underflow() override
    {
        if (m_left == 0)
            return traits_type::eof();
        const size_t n = std::min(m_block, m_left);
        std::copy_n(m_data, n, m_window);
        m_data += n;
        m_left -= n;
        setg(m_window, m_window, m_window + n);
        return traits_type::to_int_type(m_window[0]);
    }

private:
    const char* m_data;
    size_t m_left;
    size_t m_block;
    char m_window[16];
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool allowTrailing = data[0] & 0x80;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::istringstream whole(text);
    vq::JSONStreamReader reader(whole);
    vq::JSONValue value;
    const bool ok = reader.parseDocument(value, allowTrailing);

    Blocks blocks(text.data(), text.size(), 1 + (data[0] & 0x0F));
    std::istream split(&blocks);
    vq::JSONStreamReader splitReader(split);
    vq::JSONValue splitValue;
    if (splitReader.parseDocument(splitValue, allowTrailing) != ok || !(splitValue == value) ||
        splitReader.errors() != reader.errors())
        __builtin_trap();
    if (!ok)
        return 0;

    std::ostringstream out;
    vq::JSONStreamWriter(false, false).write(out, value);
    std::istringstream again(out.str());
    vq::JSONStreamReader second(again);
    vq::JSONValue back;
    if (!second.parseDocument(back, false) || !(back == value))
        __builtin_trap();
    return 0;
}
