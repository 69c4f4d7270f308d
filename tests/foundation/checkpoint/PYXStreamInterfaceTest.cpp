// File-backed checkpoint streams and the whole-stream transfer helpers.
#include "foundation/checkpoint/PYXStreamInterface.h"
#include "foundation/checkpoint/StreamFiles.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cp::STREAM_ERROR;
using pyx::PYXStreamInterface;

class StreamDir : public testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "pyx-streams-XXXXXX").string();
        // mkdtemp fills in the X characters inside tmpl itself, so dir may be set only afterwards.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Returns the raw bytes of a file. One that cannot be opened gives an empty string, the same
    // as an empty file, so tests that care about the difference also ask whether the file exists.
    std::string slurp(const std::string& name)
    {
        std::ifstream in(dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void put(const std::string& name, const std::string& content)
    {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the test goes on.
        std::ofstream(dir / name, std::ios::binary) << content;
    }
    // Counts the direct entries of the directory, subdirectories included but not what they
    // contain.
    size_t fileCount()
    {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }

    fs::path dir;
};

TEST_F(StreamDir, AnswersItsInterfaces)
{
    PYXStreamInterface s(dir.string(), "P");
    // Starts at a value other than the expected 0, so the check proves that the call wrote to it.
    uint32_t rev = 5;
    EXPECT_EQ(s.ObtainInterface("StreamInterface0", 0, &rev), static_cast<cp::StreamInterface*>(&s));
    EXPECT_EQ(rev, 0u);
    auto* reg =
        dynamic_cast<mdlapi::CAInterfaceRegistryIF*>(s.ObtainInterface("mdlapi.CAInterfaceRegistry", 0, nullptr));
    ASSERT_NE(reg, nullptr);
    EXPECT_STREQ(reg->GetName(), "PYXStreamInterface");
    EXPECT_NE(s.ObtainInterface("mdlapi.CAInterface", 0, nullptr), nullptr);
    // The name is known, but revision 1 is above the 0 reported before, so the request is refused.
    EXPECT_EQ(s.ObtainInterface("StreamInterface0", 1, nullptr), nullptr);
    EXPECT_EQ(s.ObtainInterface("", 0, nullptr), nullptr);
}

TEST_F(StreamDir, RefusesBadNamesAndPrefixes)
{
    PYXStreamInterface s(dir.string(), "P");
    for (const char* name : {"Root", "a-b", "a/b", "a b", "\xC3\xA9"})
        EXPECT_EQ(s.open(name, 1), STREAM_ERROR) << name;
    EXPECT_EQ(s.open(nullptr, 1), STREAM_ERROR);
    // Refused names must leave no file behind, not just return an error.
    EXPECT_EQ(fileCount(), 0u);
    EXPECT_EQ(s.open("", 1), 0u); // an empty name passes: file "P-"
    EXPECT_TRUE(fs::exists(dir / "P-"));

    fs::create_directory(dir / "sub");
    // The explicit length keeps the NUL inside the last prefix; without it the prefix would be a
    // plain "a".
    for (const std::string& prefix :
         {std::string("../x"), std::string("sub/x"), std::string(".."), std::string("."), std::string("a\0b", 3)}) {
        // The streams live in "sub", so "../x" would put its file one level up, in dir. The two
        // checks after the loop cover both places: dir still holds only "P-" and "sub", and "sub"
        // is empty.
        PYXStreamInterface bad((dir / "sub").string(), prefix);
        EXPECT_EQ(bad.open("root", 1), STREAM_ERROR);
    }
    EXPECT_EQ(fileCount(), 2u);
    EXPECT_TRUE(fs::is_empty(dir / "sub"));
    // Leading dots alone are no reason for refusal: "..a" names an ordinary file, unlike "." and
    // "..".
    PYXStreamInterface dots(dir.string(), "..a");
    EXPECT_NE(dots.open("root", 1), STREAM_ERROR);
}

TEST_F(StreamDir, IdsCountUpAndAreNeverReused)
{
    PYXStreamInterface s(dir.string(), "SIMULATIONENGINE");
    EXPECT_EQ(s.open("root", 1), 0u);
    EXPECT_TRUE(fs::exists(dir / "SIMULATIONENGINE-root"));
    s.close(0);
    EXPECT_EQ(s.open("root", 1), 1u);
    // Opening a missing file for reading still hands out an id and uses it up. The failure appears
    // at the first read, so callers cannot rely on the result of open alone.
    EXPECT_EQ(s.open("missing", 0), 2u);
    char buf[4];
    EXPECT_EQ(s.read(2, buf, sizeof buf), STREAM_ERROR);
    EXPECT_EQ(s.write(2, buf, sizeof buf), STREAM_ERROR);
    EXPECT_EQ(s.read(99, buf, sizeof buf), STREAM_ERROR);
    // Closing an unknown id is harmless, and the count goes on at 3.
    s.close(99);
    EXPECT_EQ(s.open("x", 1), 3u);
}

TEST_F(StreamDir, BlockSizeLimit)
{
    PYXStreamInterface s(dir.string(), "P");
    const uint32_t w = s.open("w", 1);
    char c = 'x';
    // The size is refused before the buffer is touched; c is a single byte, so an accepted block
    // would run far past it.
    EXPECT_EQ(s.write(w, &c, 0x7FFFFFFF), STREAM_ERROR);
    EXPECT_EQ(s.write(w, &c, 1), 1u);
    s.close(w);
    const uint32_t r = s.open("w", 0);
    EXPECT_EQ(s.read(r, &c, 0x7FFFFFFF), STREAM_ERROR);
    // accepted; the buffer really is that large (mapped lazily), the file holds one byte
    const size_t big = 0x7FFFFFFE;
    void* mem = mmap(nullptr, big, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    EXPECT_EQ(s.read(r, static_cast<char*>(mem), 0x7FFFFFFE), 1u);
    EXPECT_EQ(static_cast<char*>(mem)[0], 'x');
    // The end of the file gives 0, which is distinct from STREAM_ERROR.
    EXPECT_EQ(s.read(r, static_cast<char*>(mem), 1), 0u);
    munmap(mem, big);
}

TEST_F(StreamDir, ModesTruncateAppendAndRead)
{
    put("P-f", "old content");
    PYXStreamInterface s(dir.string(), "P");
    uint32_t id = s.open("f", 1);
    EXPECT_EQ(s.write(id, "ab", 2), 2u);
    s.close(id);
    EXPECT_EQ(slurp("P-f"), "ab");
    id = s.open("f", 2);
    EXPECT_EQ(s.write(id, "cde", 3), 3u); // counted from the end, not from 0
    s.close(id);
    EXPECT_EQ(slurp("P-f"), "abcde");
    id = s.open("f", 7); // any other mode reads
    char buf[8] = {};
    EXPECT_EQ(s.read(id, buf, sizeof buf), 5u);
    EXPECT_EQ(std::string(buf, 5), "abcde");
    // A stream opened for reading takes no bytes and returns 0. STREAM_ERROR is the answer for ids
    // without an open file, so a writer has to compare the count and not just look for the error
    // value.
    EXPECT_EQ(s.write(id, "z", 1), 0u);
    s.close(id);
    EXPECT_EQ(slurp("P-f"), "abcde");
}

// Counts the reads it is asked for.
class CountingStreams : public PYXStreamInterface {
public:
    using PYXStreamInterface::PYXStreamInterface;
    // Forwards to the real read and records its result, so a test can see the block sizes that a
    // helper asked for and received.
    uint32_t read(uint32_t id, char* buffer, uint32_t size) override
    {
        const uint32_t n = PYXStreamInterface::read(id, buffer, size);
        results.push_back(n);
        return n;
    }
    std::vector<uint32_t> results;
};

TEST_F(StreamDir, ReadAllInBlocks)
{
    // 2500 bytes split into 1024 + 1024 + 452, and one more read returning 0 marks the end. Since
    // 7 is odd, i * 7 runs through all 256 byte values, NUL included, so text handling along the
    // way would show.
    std::string content(2500, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    put("P-big", content);
    CountingStreams s(dir.string(), "P");
    std::istringstream in;
    ASSERT_TRUE(cp::readStreamFile(&s, "big", in));
    EXPECT_EQ(s.results, (std::vector<uint32_t>{1024, 1024, 452, 0}));
    EXPECT_EQ(in.str(), content);
    std::string first;
    in >> std::noskipws;
    EXPECT_EQ(in.get(), content[0]); // positioned at the start

    // When the read fails, the target stream keeps its old content. "missing" gets an id and fails
    // on reading, while "Bad" is already refused by open.
    std::istringstream keep("unchanged");
    EXPECT_FALSE(cp::readStreamFile(&s, "missing", keep));
    EXPECT_EQ(keep.str(), "unchanged");
    EXPECT_FALSE(cp::readStreamFile(&s, "Bad", keep));
}

TEST_F(StreamDir, WriteStreamFile)
{
    PYXStreamInterface s(dir.string(), "P");
    // The old content shows that saving an empty stream really truncates the file instead of
    // skipping the write.
    put("P-e", "something");
    std::ostringstream empty;
    EXPECT_TRUE(cp::writeStreamFile(&s, "e", empty));
    EXPECT_TRUE(fs::exists(dir / "P-e"));
    EXPECT_EQ(fs::file_size(dir / "P-e"), 0u);
    std::ostringstream text;
    text << "{\n}\n";
    EXPECT_TRUE(cp::writeStreamFile(&s, "t", text));
    EXPECT_EQ(slurp("P-t"), "{\n}\n");
    EXPECT_FALSE(cp::writeStreamFile(&s, "T", text));

    // The directory is not created on demand, so the write reports failure.
    PYXStreamInterface nodir((dir / "absent").string(), "P");
    EXPECT_FALSE(cp::writeStreamFile(&nodir, "t", text));
}

// A stream far smaller than the file buffer on a full disk: the block the
// disk refused is not counted, so the whole-stream write fails.
TEST_F(StreamDir, AWriteThatDoesNotReachTheFileFails)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // Writes to /dev/full fail as on a full disk, yet opening it works. The link carries the name
    // the stream will use, and removing the directory later deletes only the link.
    fs::create_symlink("/dev/full", dir / "P-root");
    PYXStreamInterface s(dir.string(), "P");
    const uint32_t id = s.open("root", 1);
    ASSERT_NE(id, STREAM_ERROR);
    EXPECT_EQ(s.write(id, "{}\n", 3), 0u);
    s.close(id);
    std::ostringstream text;
    text << "{\n}\n";
    EXPECT_FALSE(cp::writeStreamFile(&s, "root", text));
}

// An empty directory would put the streams at the file-system root.
TEST_F(StreamDir, AnEmptyDirectoryOpensNothing)
{
    PYXStreamInterface s("", "pyx-stream-test-root");
    // The refusal holds for reading, truncating and appending alike.
    for (uint32_t mode : {0u, 1u, 2u})
        EXPECT_EQ(s.open("x", mode), STREAM_ERROR) << mode;
    EXPECT_FALSE(fs::exists("/pyx-stream-test-root-x"));
    std::ostringstream text;
    text << "x";
    EXPECT_FALSE(cp::writeStreamFile(&s, "x", text));
}

TEST_F(StreamDir, ExactTransfers)
{
    PYXStreamInterface s(dir.string(), "P");
    uint32_t id = s.open("x", 1);
    EXPECT_TRUE(cp::writeExact(&s, id, "hello", 5));
    // A transfer of zero bytes succeeds, even with a null buffer.
    EXPECT_TRUE(cp::writeExact(&s, id, nullptr, 0));
    s.close(id);
    id = s.open("x", 0);
    char buf[8] = {};
    EXPECT_TRUE(cp::readExact(&s, id, buf, 0));
    EXPECT_TRUE(cp::readExact(&s, id, buf, 3));
    EXPECT_EQ(std::string(buf, 3), "hel");
    EXPECT_FALSE(cp::readExact(&s, id, buf, 5)); // 2 left: the stream stops giving bytes
    EXPECT_FALSE(cp::writeExact(&s, id, "ab", 2)); // read-only: writes return 0
    // An unknown id makes the read return STREAM_ERROR, which must not be taken for a byte count.
    EXPECT_FALSE(cp::readExact(&s, 77, buf, 1));
}

// Takes any number of bytes up to its block limit without storing them.
class Sink : public cp::StreamInterface {
public:
    mdlapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t open(const char*, uint32_t) override { return 0; }
    void close(uint32_t) override {}
    uint32_t read(uint32_t, char*, uint32_t) override { return STREAM_ERROR; }
    // Applies the same block limit as the file-backed streams, so an oversized block is refused
    // here too. It reads the last byte of the buffer and therefore needs a size above zero.
    uint32_t write(uint32_t, const char* buffer, uint32_t size) override
    {
        if (size > pyx::PYXStreamInterface::kMaxBlock)
            return STREAM_ERROR;
        ++calls;
        total += size;
        last = buffer[size - 1];
        return size;
    }
    uint64_t total = 0;
    unsigned calls = 0;
    char last = 0;
};

TEST(StreamFiles, WriteAllSendsTwoGigabytesInAcceptedBlocks)
{
    // The size is 2147483651. The largest accepted block is 2147483646 bytes, so two calls are the
    // fewest possible, with 5 bytes left for the second.
    const uint64_t size = (uint64_t(1) << 31) + 3;
    std::ostringstream os;
    {
        // The string is moved into the stream inside its own scope, to avoid holding 2 GB twice.
        // The different last byte proves that the tail was sent.
        std::string big(size, 'a');
        big.back() = 'z';
        os.str(std::move(big));
    }
    Sink sink;
    EXPECT_TRUE(cp::writeAll(&sink, 0, os));
    EXPECT_EQ(sink.total, size);
    EXPECT_EQ(sink.calls, 2u);
    EXPECT_EQ(sink.last, 'z');
}

} // namespace
