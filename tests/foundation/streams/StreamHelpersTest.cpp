// printf formatter, flush-at-once streams, chunking, tee and text fetch.
#include "foundation/streams/FetchText.h"
#include "foundation/streams/QsOStream.h"
#include "foundation/streams/QsPrintfHelper.h"
#include "foundation/streams/TeeOStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(QsPrintfHelper, AppendsUntilReset)
{
    qs::QsPrintfHelper h;
    EXPECT_EQ(h.capacity(), 256u);
    h.reset();
    EXPECT_STREQ(h.printf("%d", 5), "5");
    EXPECT_STREQ(h.printf("x"), "5x");
    const std::string big(1000, 'q');
    const std::string whole = h.printf("%s", big.c_str());
    EXPECT_EQ(whole, "5x" + big);
    const unsigned grown = h.capacity();
    EXPECT_GT(grown, 1000u);
    h.reset();
    EXPECT_EQ(h.capacity(), grown);
    EXPECT_STREQ(h.printf("%s-%u", "a", 7u), "a-7");
    EXPECT_EQ(qs::QsPrintfHelper::format("%05.1f|%c", 2.25, 'z'), "002.2|z");
}

TEST(QsPrintfHelper, SmallBuffersAndEmptyPiecesTerminate)
{
    qs::QsPrintfHelper h;
    h.shrink(); // capacity 2
    EXPECT_EQ(h.capacity(), 2u);
    EXPECT_STREQ(h.printf("%s", ""), "");
    EXPECT_STREQ(h.printf("a"), "a"); // grows first
    EXPECT_STREQ(h.printf("%s", ""), "a");
    EXPECT_STREQ(h.printf("bcd"), "abcd");
}

TEST(QsPrintfHelper, PieceBeyondTheGrowthLimitIsKept)
{
    qs::QsPrintfHelper h;
    h.printf("head:");
    const std::string huge(5000000, 'h');
    const char* text = h.printf("%s", huge.c_str());
    ASSERT_EQ(std::strlen(text), 5u + huge.size());
    EXPECT_EQ(std::string(text, 5), "head:");
    EXPECT_EQ(std::string(text + 5), huge);
}

TEST(QsPrintfHelper, ReserveAndShrink)
{
    qs::QsPrintfHelper h;
    EXPECT_EQ(h.reserve(10), 256u);
    h.printf("%s", std::string(250, 'r').c_str());
    h.printf("%s", ""); // moves the cursor over the 250 bytes
    EXPECT_EQ(h.reserve(10), 256u + 20u - 250u);
    EXPECT_EQ(h.capacity(), 276u);
    EXPECT_EQ(std::string(h.printf("!")), std::string(250, 'r') + "!");
    h.shrink();
    EXPECT_STREQ(h.printf("%s", ""), "");
}

class RecordingStream : public vq::qsostream {
public:
    explicit RecordingStream(size_t size) : vq::qsostream(size) {}
    int writeText(const char* text) override
    {
        texts.emplace_back(text);
        if (throwNext) {
            throwNext = false;
            throw std::runtime_error("sink");
        }
        return 0;
    }
    std::vector<std::string> texts;
    bool throwNext = false;
};

TEST(QsOStream, OneTextPerFlush)
{
    for (bool strip : {true, false}) {
        RecordingStream s(16);
        s.setStripTrailingNewlines(strip);
        s << "a" << std::flush << "b" << std::endl;
        s.flush();
        ASSERT_EQ(s.texts.size(), 3u);
        EXPECT_EQ(s.texts[0], "a");
        EXPECT_EQ(s.texts[1], strip ? "b" : "b\n");
        EXPECT_EQ(s.texts[2], "");
    }
}

TEST(QsOStream, LongTextsArriveWholeAndInOrder)
{
    for (size_t size : {size_t{0}, size_t{1}, size_t{7}, size_t{16}}) {
        RecordingStream s(size);
        s.setStripTrailingNewlines(true);
        std::string expected;
        for (int i = 0; i < 100; ++i)
            expected += std::to_string(i) + ",";
        s << expected << "\n\n" << std::flush;
        s << std::string(size ? size - 1 : 0, 'y') << std::flush;
        ASSERT_EQ(s.texts.size(), 2u);
        EXPECT_EQ(s.texts[0], expected) << size;
        EXPECT_EQ(s.texts[1], std::string(size ? size - 1 : 0, 'y')) << size;
    }
}

TEST(QsOStream, SinkExceptionEmptiesThePendingText)
{
    RecordingStream s(4);
    s.throwNext = true;
    s << "longer than four";
    EXPECT_THROW(s.rdbuf()->pubsync(), std::runtime_error);
    s << "next" << std::flush;
    ASSERT_EQ(s.texts.size(), 2u);
    EXPECT_EQ(s.texts[1], "next");
}

TEST(QsOStream, AppendAndEmitHelpers)
{
    RecordingStream s(8);
    s.setStripTrailingNewlines(true);
    s << "ab";
    s.appendText("cd", 2);
    const char more[] = "ef";
    s.appendPending(more, more + 2);
    s << std::flush;
    ASSERT_EQ(s.texts.size(), 1u);
    EXPECT_EQ(s.texts[0], "abcdef");
    char raw[] = "line\n\n";
    s.emitText(raw, 6);
    EXPECT_EQ(s.texts[1], "line");
}

class RecordingChunks : public vq::chunked_fostream {
public:
    RecordingChunks(unsigned chunk, size_t size) : vq::chunked_fostream(chunk, size) {}
    int writeChunk(const char* chunk) override
    {
        chunks.emplace_back(chunk);
        return static_cast<int>(chunks.size());
    }
    std::vector<std::string> chunks;
};

TEST(ChunkedOStream, ChunksAndLines)
{
    struct Case {
        unsigned size;
        bool lineMode;
        std::string text;
        std::vector<std::string> chunks;
    };
    const Case cases[] = {
        {4, true, "abcdef", {"abcd", "ef"}},
        {4, true, "ab\ncd", {"ab", "", "cd"}},
        {4, true, "abcd", {"abcd"}},
        {4, true, "", {""}},
        {3, true, "a\n\nb", {"a", "", "", "b"}},
        {4, false, "ab\ncd", {"ab", "\ncd"}},
        {2, false, "abcde", {"ab", "cd", "e"}},
        {4294967295u, true, "no\nchunks", {"no\nchunks"}},
    };
    for (const Case& c : cases) {
        RecordingChunks s(c.size, 64);
        s.setStripTrailingNewlines(c.lineMode);
        EXPECT_EQ(s.writeText(c.text.c_str()), static_cast<int>(c.chunks.size())) << c.text;
        EXPECT_EQ(s.chunks, c.chunks) << c.text;
    }
    RecordingChunks s(4, 64);
    EXPECT_EQ(s.chunkSize(), 4u);
    s << "abcdef" << std::endl;
    EXPECT_EQ(s.chunks, (std::vector<std::string>{"abcd", "ef"}));
    s.setChunkSize(4294967295u);
    EXPECT_EQ(s.chunkSize(), 0u);
    s.setChunkSize(2);
    EXPECT_EQ(s.chunkSize(), 2u);
}

// Counts flushes to check that the tee passes them on.
class CountingBuf : public std::stringbuf {
public:
    int syncs = 0;

protected:
    int sync() override
    {
        ++syncs;
        return std::stringbuf::sync();
    }
};

TEST(TeeOStream, BothTargetsGetEveryByte)
{
    for (size_t size : {size_t{0}, size_t{3}, size_t{256}}) {
        CountingBuf b1;
        CountingBuf b2;
        std::ostream o1(&b1);
        std::ostream o2(&b2);
        vq::teeostream tee(size, &o1);
        tee.streams.push_back(&o2);
        tee << "hello, " << 42 << '!';
        if (size == 0) {
            EXPECT_EQ(b1.str(), "hello, 42!");
        }
        tee << std::flush;
        EXPECT_EQ(b1.str(), "hello, 42!");
        EXPECT_EQ(b2.str(), "hello, 42!");
        EXPECT_GE(b1.syncs, 1);
        EXPECT_GE(b2.syncs, 1);
    }
    vq::teeostream nowhere(4, nullptr);
    nowhere << "dropped" << std::flush;
    EXPECT_TRUE(nowhere.good());
}

TEST(FetchText, GrowsWhileTheTextFillsTheBuffer)
{
    const std::string text(255, 'e');
    std::vector<uint32_t> capacities;
    auto source = [&](uint32_t capacity, uint32_t* length, char* buffer) -> uint32_t {
        capacities.push_back(capacity);
        const uint32_t n = std::min<uint32_t>(capacity, static_cast<uint32_t>(text.size()));
        std::memcpy(buffer, text.data(), n);
        *length = n;
        return 0;
    };
    std::string out = "old";
    EXPECT_EQ(vq::fetch_text(source, out), 0u);
    EXPECT_EQ(out, text);
    EXPECT_EQ(capacities, (std::vector<uint32_t>{255, 510}));
}

TEST(FetchText, FailureLeavesTheTextAndLiesAreBounded)
{
    std::string out = "old";
    EXPECT_EQ(vq::fetch_text([](uint32_t, uint32_t*, char*) -> uint32_t { return 9; }, out), 9u);
    EXPECT_EQ(out, "old");
    auto liar = [](uint32_t capacity, uint32_t* length, char* buffer) -> uint32_t {
        std::memset(buffer, 'L', capacity);
        *length = capacity + 1000; // claims more than fits
        return 0;
    };
    EXPECT_EQ(vq::fetch_text(liar, out), 0u);
    EXPECT_EQ(out, std::string(255, 'L'));
}

struct FakeInterface {
    uint32_t XOBAXfaceGetError(uint32_t capacity, uint32_t* length, char* buffer)
    {
        const char msg[] = "target error";
        std::memcpy(buffer, msg, sizeof msg);
        *length = capacity > sizeof msg ? static_cast<uint32_t>(sizeof msg) : capacity;
        return 0;
    }
};

TEST(FetchText, FromAnInterface)
{
    FakeInterface fake;
    std::string out;
    EXPECT_EQ(vq::fetch_text(&fake, out), 0u);
    EXPECT_EQ(out, "target error");
}

} // namespace
