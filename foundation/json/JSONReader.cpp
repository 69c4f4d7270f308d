// JSON reader: the grammar over virtual character operations, and the stream
// reader with its line/column counting and error log.
#include "foundation/json/JSONReader.h"

#include "foundation/json/JSONBufferParser.h"
#include "foundation/json/JSONGrammar.h"

#include <streambuf>
#include <typeinfo>

namespace vq {

namespace {

// Every character operation and both hooks go through the reader's virtuals.
class VirtualSource {
public:
    explicit VirtualSource(JSONReader& r) : m_r(r) {}
    int peek() { return m_r.peek(); }
    void advance() { m_r.advance(); }
    bool eof() { return m_r.eof(); }
    void error(const char* message) { m_r.error(message); }
    bool parseString(std::string& text) { return m_r.parseString(text); }
    bool parsePair(std::string& key, JSONValue& value) { return m_r.parsePair(key, value); }
    static constexpr bool kTakesRuns = false;
    void takePlainRun(std::string&) {}
    void takeDigitRun(std::string&) {}
    bool view(const char*&, const char*&) { return false; }
    void skipRun(size_t) {}

private:
    JSONReader& m_r;
};

} // namespace

// The get-area pointers of a stream buffer are protected; naming them through a
// derived class gives member pointers that apply to any stream buffer.
struct GetArea : std::streambuf {
    static char* current(std::streambuf* b) { return (b->*&GetArea::gptr)(); }
    static char* end(std::streambuf* b) { return (b->*&GetArea::egptr)(); }
    static void skip(std::streambuf* b, size_t n)
    {
        constexpr size_t step = 1u << 30; // gbump takes an int
        for (; n > step; n -= step)
            (b->*&GetArea::gbump)(static_cast<int>(step));
        (b->*&GetArea::gbump)(static_cast<int>(n));
    }
};

// The stream reader's operations without virtual calls, straight on the
// stream buffer; used only when nothing overrides them.
class JSONStreamSource {
public:
    explicit JSONStreamSource(JSONStreamReader& r) : m_r(r), m_buf(r.m_in.rdbuf())
    {
        if (!m_buf || !r.m_in.good())
            m_atEnd = true; // a failed stream reads as the end of input
    }
    ~JSONStreamSource()
    {
        if (m_atEnd && m_r.m_in.good())
            m_r.m_in.setstate(std::ios::eofbit);
    }
    int peek()
    {
        if (m_atEnd)
            return std::char_traits<char>::eof();
        const int c = m_buf->sgetc();
        if (c == std::char_traits<char>::eof())
            m_atEnd = true;
        return c;
    }
    void advance()
    {
        const int c = peek();
        if (c == std::char_traits<char>::eof())
            return;
        if (c == '\n') {
            ++m_r.m_line;
            m_r.m_column = 0;
        } else {
            ++m_r.m_column;
        }
        m_buf->sbumpc();
    }
    bool eof()
    {
        if (m_atEnd)
            return true;
        peek();
        return m_atEnd;
    }
    void error(const char* message) { m_r.JSONStreamReader::error(message); }
    static constexpr bool kTakesRuns = true;
    void takePlainRun(std::string& text)
    {
        takeRun(text, [](unsigned char c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\'; });
    }
    void takeDigitRun(std::string& text)
    {
        takeRun(text, [](unsigned char c) { return c >= '0' && c <= '9'; });
    }
    // The characters buffered ahead, without consuming them; false when none.
    bool view(const char*& first, const char*& last)
    {
        if (m_atEnd)
            return false;
        first = GetArea::current(m_buf);
        last = GetArea::end(m_buf);
        return first < last;
    }
    // Consumes n characters of the view, none of them a newline.
    void skipRun(size_t n)
    {
        m_r.m_column += static_cast<uint32_t>(n);
        GetArea::skip(m_buf, n);
    }
    // Copies the longest run of characters that pass (never a newline) straight
    // out of the get area.
    template <typename Pred>
    void takeRun(std::string& text, Pred pass)
    {
        while (!m_atEnd) {
            char* p = GetArea::current(m_buf);
            char* e = GetArea::end(m_buf);
            if (p == e) {
                peek(); // refills, or meets the end
                if (GetArea::current(m_buf) == GetArea::end(m_buf))
                    return;
                continue;
            }
            char* q = p;
            while (q < e && pass(static_cast<unsigned char>(*q)))
                ++q;
            const size_t n = static_cast<size_t>(q - p);
            text.append(p, n);
            m_r.m_column += static_cast<uint32_t>(n);
            GetArea::skip(m_buf, n);
            if (q < e)
                return;
        }
    }
    bool parseString(std::string& text);
    bool parsePair(std::string& key, JSONValue& value);
    JSONGrammar<JSONStreamSource>* grammar = nullptr;

private:
    JSONStreamReader& m_r;
    std::streambuf* m_buf;
    bool m_atEnd = false;
};

bool JSONStreamSource::parseString(std::string& text) { return grammar->string(text); }

bool JSONStreamSource::parsePair(std::string& key, JSONValue& value) { return grammar->pair(key, value); }

// ---- JSONReader ----

int JSONReader::get()
{
    const int c = peek();
    advance();
    return c;
}

bool JSONReader::parsePair(std::string& key, JSONValue& value)
{
    VirtualSource src(*this);
    return JSONGrammar<VirtualSource>(src, m_depth).pair(key, value);
}

bool JSONReader::parseString(std::string& text)
{
    VirtualSource src(*this);
    return JSONGrammar<VirtualSource>(src, m_depth).string(text);
}

bool JSONReader::parseDocument(JSONValue& out, bool allowTrailing)
{
    VirtualSource src(*this);
    return JSONGrammar<VirtualSource>(src, m_depth).document(out, allowTrailing);
}

bool JSONReader::parseValue(JSONValue& out)
{
    VirtualSource src(*this);
    return JSONGrammar<VirtualSource>(src, m_depth).value(out);
}

bool JSONReader::parseObject(JSONValue& out)
{
    VirtualSource src(*this);
    return JSONGrammar<VirtualSource>(src, m_depth).object(out);
}

bool JSONReader::parseArray(JSONValue& out)
{
    VirtualSource src(*this);
    return JSONGrammar<VirtualSource>(src, m_depth).array(out);
}

bool JSONReader::parseNumber(JSONValue& out)
{
    VirtualSource src(*this);
    return JSONGrammar<VirtualSource>(src, m_depth).number(out);
}

// ---- JSONStreamReader ----

JSONStreamReader::JSONStreamReader(std::istream& in) : m_in(in) {}

JSONStreamReader::~JSONStreamReader() = default;

int JSONStreamReader::peek() { return m_in.peek(); }

int JSONStreamReader::get()
{
    const int c = m_in.peek();
    if (c == std::char_traits<char>::eof())
        return c;
    if (c == '\n') {
        ++m_line;
        m_column = 0;
    } else {
        ++m_column;
    }
    return m_in.get();
}

void JSONStreamReader::advance() { get(); }

bool JSONStreamReader::eof() { return m_in.eof() || m_in.fail(); }

void JSONStreamReader::flushPending() const
{
    if (m_pending.empty())
        return;
    std::string text;
    for (const PendingRun& r : m_pending)
        JSONBufferParser::writeAlternativeReports(text, r.line, r.column, r.marks, r.newlines);
    m_pending.clear();
    m_pending.shrink_to_fit();
    m_log << text;
    m_log.flush();
}

std::string JSONStreamReader::errors() const
{
    flushPending();
    return m_log.str();
}

void JSONStreamReader::error(const char* message)
{
    flushPending();
    m_log << "Error: " << message << "\nat line " << m_line << " column " << m_column << '\n';
    m_log.flush();
}

bool JSONStreamReader::parseDocument(JSONValue& out, bool allowTrailing)
{
    if (typeid(*this) != typeid(JSONStreamReader))
        return JSONReader::parseDocument(out, allowTrailing);
    std::streambuf* buf = m_in.rdbuf();
    if (buf && m_in.good() && GetArea::current(buf) < GetArea::end(buf)) {
        // The whole document may already be buffered: read it in one go.
        JSONBufferParser whole(GetArea::current(buf), GetArea::end(buf), depthRef());
        JSONValue v;
        if (whole.document(v, allowTrailing)) {
            whole.takeAlternativeReports(m_line, m_column, m_pending.emplace_back());
            GetArea::skip(buf, whole.consumed());
            whole.advancePosition(m_line, m_column);
            if (!allowTrailing) {
                // Only whitespace was left in the buffer: the rest of the
                // stream must hold no more than that.
                JSONStreamSource src(*this);
                JSONGrammar<JSONStreamSource> grammar(src, depthRef());
                src.grammar = &grammar;
                grammar.skipWhitespace();
                if (!src.eof())
                    src.error("Non-whitespace characters found after object");
            }
            out = std::move(v);
            return true;
        }
    }
    JSONStreamSource src(*this);
    JSONGrammar<JSONStreamSource> grammar(src, depthRef());
    src.grammar = &grammar;
    return grammar.document(out, allowTrailing);
}

} // namespace vq
