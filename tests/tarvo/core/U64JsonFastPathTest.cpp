// Edge cases of the inline encoding and decoding paths: copies that end at a
// page boundary, reads cut off by the end of the words, member lookup that
// resumes behind the last member found, deep nesting and large strings.
#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/core/TarvoU64JsonWriter.h"

#include "U64JsonTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <sys/mman.h>
#include <unistd.h>

using namespace tarvo::r0main;
using u64test::errorOf;
using u64test::words;
using W = std::vector<uint64_t>;

namespace {

// Compares the writer's and reader's fast paths with slow reference versions kept simple enough to
// check by eye. Two functions build the expected words of a string or byte array byte by byte, and
// walkFromFirst computes the expected outcome of a member lookup, including the error and the
// reader's final position. Inputs end where a further read would fault or be reported, or are cut
// short at every word. Random data comes from fixed seeds, so each failure can be repeated.
const std::string kEnc = "TarvoErrorU64JsonEncodingError: ";

// Bytes placed so that the last one is the last readable byte before a page
// that faults on any access.
class GuardedBytes {
public:
    GuardedBytes()
    {
        page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Two neighbouring pages, of which the second loses all access rights below. Any access
        // past the first page then faults at once.
        void* m = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        base = static_cast<unsigned char*>(m);
        mprotect(base + page, page, PROT_NONE);
    }
    ~GuardedBytes() { munmap(base, 2 * page); }
    // Copies the bytes so that they end at the page boundary. They must fit in one page, and the
    // pointer holds only until the next call. Empty input gives the first address of the blocked
    // page, so even a single byte read for a length of 0 faults.
    const unsigned char* place(const std::string& bytes)
    {
        unsigned char* p = base + page - bytes.size();
        std::memcpy(p, bytes.data(), bytes.size());
        return p;
    }

private:
    size_t page = 0;
    unsigned char* base = nullptr;
};

// The words of a byte sequence, little-endian, zero-filled.
W packBytes(const std::string& bytes)
{
    // Rounds up to whole words: 8 bytes take one word, 9 take two, and none take none.
    W out((bytes.size() + 7) / 8, 0);
    // Byte i goes to word i / 8, shifted by 8 * (i % 8) bits: byte 9 lands in bits 8 to 15 of the
    // second word.
    for (size_t i = 0; i < bytes.size(); ++i)
        out[i / 8] |= uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * (i % 8));
    return out;
}

// The canonical string form, built byte by byte from the word layout.
W referenceString(const std::string& s)
{
    const size_t n = s.size();
    // In the short form the length takes the lowest byte, so s[6] becomes the top byte of the
    // first word, which also tells the kinds apart. It must therefore lie between 0x20 and 0x7F;
    // the signed comparison rules out 0x80 and above as negative. From 256 on, the length no
    // longer fits in its byte.
    if (n < 7 || (n < 256 && static_cast<signed char>(s[6]) >= 32)) {
        std::string bytes(1, static_cast<char>(n));
        bytes += s;
        W out = packBytes(bytes);
        // Up to 6 characters leave the top byte unused, so the marker goes there: "a" becomes
        // 0x2000000000006101.
        if (n < 7)
            out[0] |= 0x2000000000000000ull;
        return out;
    }
    // The long form: a word with the length, then the characters from a word boundary on.
    W out{0xCC00000000000000ull | n};
    const W data = packBytes(s);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Byte arrays are wrapped in an object with a single member. Five words precede the k data words:
// object header, member count, name, array header and byte length. The object's size includes its
// own word, the array's does not: 9 bytes give k = 2, an object of 7 words and an array of 3.
W referenceByteArray(const std::string& s)
{
    const uint64_t k = (s.size() + 7) / 8;
    W out{0xB000000000000000ull + k + 5, 1, 0x20006138755F5F05ull, 0x8000000000000000ull + k + 1,
          0xCB00000000000000ull + s.size()};
    const W data = packBytes(s);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Gives n arbitrary bytes, NULs included, that depend only on the seed. Seeds that differ modulo 3
// select different forms from 7 characters on.
std::string textOfLength(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string s(n, ' ');
    for (auto& c : s)
        c = static_cast<char>(rng() % 256);
    // Character 6 decides the form: printable, a control character, or 0x80 and above.
    if (n > 6)
        s[6] = static_cast<char>(seed % 3 == 0 ? 'q' : seed % 3 == 1 ? 0x05 : 0xE9);
    return s;
}

TEST(U64JsonFastPath, CopiesOfEveryLengthReadOnlyTheirBytes)
{
    GuardedBytes guard;
    // The range crosses both changes of form, at 7 and at 256 characters, and ends data at every
    // offset within a word.
    for (size_t n = 0; n <= 300; ++n) {
        for (uint32_t variant = 0; variant < 3; ++variant) {
            // The seed modulo 3 equals variant, so each length meets all three kinds of character
            // 6.
            const std::string text = textOfLength(n, static_cast<uint32_t>(n * 3 + variant));
            const auto* placed = guard.place(text);
            TarvoU64JsonWriter w;
            w.putString(reinterpret_cast<const char*>(placed), n);
            ASSERT_EQ(words(w), referenceString(text)) << "string of " << n;
            w.clear();
            w.putByteArray(placed, n);
            ASSERT_EQ(words(w), referenceByteArray(text)) << "byte array of " << n;
        }
    }
}

TEST(U64JsonFastPath, ReadsBackEveryLengthAndStopAtTheEnd)
{
    for (size_t n = 0; n <= 300; ++n) {
        // Here the seed modulo 3 moves with n, so neighbouring lengths take turns with the kinds.
        const std::string text = textOfLength(n, static_cast<uint32_t>(n * 7 + 1));
        for (int kind = 0; kind < 2; ++kind) {
            const W encoded = kind == 0 ? referenceString(text) : referenceByteArray(text);
            // The words in a heap block of exactly their size, so a read past
            // the end is caught by the address sanitizer.
            auto whole = std::make_unique<uint64_t[]>(encoded.size());
            std::copy(encoded.begin(), encoded.end(), whole.get());
            TarvoU64JsonReader r(whole.get(), whole.get() + encoded.size());
            if (kind == 0) {
                // Not empty at first, so a read that appended instead of replacing would show.
                std::string out = "previous contents";
                r.readString(out);
                ASSERT_EQ(out, text) << n;
            } else {
                std::vector<uint8_t> out(40, 7);
                r.readByteArray(out);
                ASSERT_EQ(std::string(out.begin(), out.end()), text) << n;
            }
            // The reader has to stop right behind the value, neither short of it nor beyond.
            ASSERT_EQ(r.pos, r.end) << n;
            // Every shorter range of the same words is "Out of data.".
            for (size_t cut = 0; cut < encoded.size(); ++cut) {
                // The block holds one zeroed word beyond the end given to the reader. Here the
                // error text, not a fault, shows that the reader kept to its own end.
                auto part = std::make_unique<uint64_t[]>(cut + 1);
                std::copy(encoded.begin(), encoded.begin() + static_cast<ptrdiff_t>(cut), part.get());
                TarvoU64JsonReader pr(part.get(), part.get() + cut);
                std::string s;
                std::vector<uint8_t> b;
                const std::string err = errorOf([&] {
                    if (kind == 0)
                        pr.readString(s);
                    else
                        pr.readByteArray(b);
                });
                // With cut 0 there is not even a first word, so that case belongs to the other
                // branch for both kinds.
                if (kind == 1 && cut > 0) {
                    // A wrapper that passes the end is not recognised: an object.
                    EXPECT_EQ(err, "TarvoErrorTypeMismatch: Expected ByteArray but got Object.") << n << " cut " << cut;
                } else {
                    EXPECT_EQ(err, kEnc + "Out of data.") << (kind ? "bytes " : "string ") << n << " cut " << cut;
                }
            }
        }
    }
}

TEST(U64JsonFastPath, NumberReadsAtTheEndOfTheWords)
{
    const W one{5};
    TarvoU64JsonReader r(one.data(), one.data() + 1);
    uint64_t u = 0;
    r.readU64(u);
    EXPECT_EQ(u, 5u);
    int64_t s = 0;
    bool b = false;
    // The single word is used up, so every kind of read and the skip must notice the end before
    // they touch a word.
    EXPECT_EQ(errorOf([&] { r.readU64(u); }), kEnc + "Out of data.");
    EXPECT_EQ(errorOf([&] { r.readS64(s); }), kEnc + "Out of data.");
    EXPECT_EQ(errorOf([&] { r.readBool(b); }), kEnc + "Out of data.");
    EXPECT_EQ(errorOf([&] { r.skipValue(); }), kEnc + "Out of data.");
    // A two-word number whose second word is missing.
    const W cut{0xC000000000000000ull};
    TarvoU64JsonReader c(cut.data(), cut.data() + 1);
    EXPECT_EQ(errorOf([&] { c.readU64(u); }), kEnc + "Out of data.");
    // The failed read still moved the reader, to the end of the words.
    EXPECT_EQ(c.pos, cut.data() + 1);
    // Booleans: the whole word decides.
    const struct {
        uint64_t w;
        std::string expected;
    } bools[] = {{0, "false"},
                 {1, "true"},
                 {0xCE00000000000000ull, "false"},
                 {0xCF00000000000000ull, "true"},
                 {2, "TarvoErrorTypeMismatch: Cannot convert value to bool."},
                 {0xCF00000000000001ull, "TarvoErrorTypeMismatch: Cannot convert value to bool."},
                 {0xCE00000000000001ull, "TarvoErrorTypeMismatch: Cannot convert value to bool."},
                 {0x0100000000000000ull, "TarvoErrorTypeMismatch: Cannot convert value to bool."}};
    for (const auto& c2 : bools) {
        // The word in the table serves as the whole input, a range of length one.
        TarvoU64JsonReader br(&c2.w, &c2.w + 1);
        bool v = false;
        const std::string err = errorOf([&] { br.readBool(v); });
        EXPECT_EQ(err == "no error" ? (v ? "true" : "false") : err, c2.expected) << std::hex << c2.w;
    }
}

// A member lookup as a walk from the first member: the result every lookup
// must give, whatever lookups came before.
struct SeekOutcome {
    std::string error;
    bool found = false;
    // Where the reader must stand afterwards: behind the name when it was found, at the end of the
    // members when it was not, unmoved when a word has no size.
    const uint64_t* pos = nullptr;
    // Lets ASSERT_EQ compare all three fields at once.
    bool operator==(const SeekOutcome&) const = default;
};

SeekOutcome walkFromFirst(const uint64_t* first, const uint64_t* stop, const U64JsonMemberName& name,
                          const uint64_t* posBefore)
{
    // Words left before the end, used to check each step before anything is read.
    auto left = [stop](const uint64_t* p) { return static_cast<uint64_t>(stop - p); };
    const uint64_t* p = first;
    const uint64_t nw = name.numWords;
    for (;;) {
        if (p >= stop)
            return {"", false, p};
        // The length check comes first, so a name cut off by the end is never compared beyond it.
        // Names of one to three words can match.
        bool match = nw >= 1 && nw <= 3 && left(p) >= nw;
        for (uint64_t i = 0; match && i < nw; ++i)
            match = p[i] == name.words[i];
        if (match)
            return {"", true, p + nw};
        uint64_t nameSize = 0;
        std::string err = errorOf([&] { nameSize = TarvoU64JsonReader::valueSize(p); });
        if (err != "no error")
            return {err, false, posBefore};
        // Equality is an error here, unlike for the value below: a name that ends exactly at the
        // end has no value behind it. The position comes out as stop in both cases.
        if (nameSize >= left(p))
            return {kEnc + "Out of data.", false, nameSize > left(p) ? stop : p + nameSize};
        p += nameSize;
        uint64_t size = 0;
        err = errorOf([&] { size = TarvoU64JsonReader::valueSize(p); });
        if (err != "no error")
            return {err, false, posBefore};
        // A value may end exactly at the end; the next round then reports that the name is absent.
        if (size > left(p))
            return {kEnc + "Out of data.", false, stop};
        p += size;
    }
}

// Chosen by encoded length: most fit in one word, "parameterInfo" (13 characters and the length
// byte) takes two and "supportedByteWidths" (19) takes three.
const U64JsonMemberName kPool[] = {
    U64JsonMemberName::make("a"),
    U64JsonMemberName::make("b"),
    U64JsonMemberName::make("instId"),
    U64JsonMemberName::make("spaceId"),
    U64JsonMemberName::make("parameterInfo"),
    U64JsonMemberName::make("supportedByteWidths"),
    U64JsonMemberName::make("c"),
};

// A random object body: members drawn from the pool (repeats included) with
// values of every kind, now and then a word without a size.
W randomObject(std::mt19937& rng, bool& truncated)
{
    TarvoU64JsonWriter w;
    auto o = w.beginObject();
    const int members = static_cast<int>(rng() % 9);
    for (int m = 0; m < members; ++m) {
        // The name is written apart from its value, so that any kind of value can follow;
        // countMember below then keeps the count right.
        w.putMemberName(kPool[rng() % std::size(kPool)]);
        switch (rng() % 9) {
        case 0:
            w.putU64(rng() % 1000);
            break;
        case 1:
            w.putS64(-static_cast<int64_t>(rng() % 1000));
            break;
        case 2:
            w.putBool(rng() % 2 == 0);
            break;
        case 3:
            w.putString(std::string(rng() % 40, 'x'));
            break;
        case 4: {
            const uint8_t bytes[20] = {1, 2, 3};
            w.putByteArray(bytes, rng() % 20);
            break;
        }
        case 5: {
            // Goes out of scope at the end of the case, which closes the inner object before the
            // outer one counts the member.
            auto inner = w.beginObject();
            inner.member(kPool[0], uint64_t{1});
            break;
        }
        case 6:
            w.putDouble(1.5);
            break;
        case 7:
            w.putWord(rng() % 2 ? 0xC500000000000000ull : 0xD000000000000000ull);
            break;
        default:
            w.putNull();
            break;
        }
        o.countMember();
    }
    // The words are copied only after the object is closed.
    o.end();
    W out = words(w);
    truncated = false;
    if (out.size() > 3 && rng() % 4 == 0) {
        // Declare the object shorter than its members.
        const uint64_t s = 2 + rng() % (out.size() - 2);
        // s runs from 2 to one less than the full size, so header and member count stay while the
        // end may fall inside a name or a value. A body of 6 words is cut to between 2 and 5.
        out[0] = 0xB000000000000000ull | s;
        out.resize(s);
        truncated = true;
    }
    return out;
}

TEST(U64JsonFastPath, LookupsInAnyOrderGiveTheResultOfAWalkFromTheFirstMember)
{
    std::mt19937 rng(20261231);
    size_t lookups = 0;
    size_t found = 0;
    for (int round = 0; round < 3000; ++round) {
        bool truncated = false;
        const W object = randomObject(rng, truncated);
        // Exactly as large as the object, so a read past a shortened one leaves the block.
        auto words = std::make_unique<uint64_t[]>(object.size());
        std::copy(object.begin(), object.end(), words.get());
        TarvoU64JsonReader r(words.get(), words.get() + object.size());
        TarvoU64JsonReader::ObjectReader o;
        r.openObject(o);
        // Twelve steps over seven names go past the end of the pool, so lookups also have to start
        // over from the front.
        for (int step = 0; step < 12; ++step) {
            // Lookups in written order most of the time, any name now and then.
            const U64JsonMemberName& name = kPool[rng() % 3 == 0 ? rng() % std::size(kPool) : step % std::size(kPool)];
            // Computed before the lookup, because r.pos is the position a failed lookup has to
            // keep.
            const SeekOutcome expected = walkFromFirst(o.firstMember, std::min(o.objectEnd, r.end), name, r.pos);
            SeekOutcome got;
            got.error = errorOf([&] { got.found = r.seekMember(o, name); });
            // walkFromFirst marks success with an empty string, errorOf with "no error"; this
            // makes the two comparable.
            if (got.error == "no error")
                got.error.clear();
            got.pos = r.pos;
            ASSERT_EQ(got, expected) << "round " << round << " step " << step << " name words " << name.numWords;
            ++lookups;
            if (got.found) {
                ++found;
                // Read the value as callers do, or leave pos where it is.
                if (rng() % 2)
                    errorOf([&] { r.skipValue(); });
            }
        }
    }
    // Keeps the comparison meaningful: if nearly all names were absent, the walk and the lookup
    // would agree too easily.
    EXPECT_GT(found, lookups / 4);
}

TEST(U64JsonFastPath, RepeatedNamesAlwaysGiveTheFirst)
{
    constexpr U64JsonMemberName kA = U64JsonMemberName::make("a");
    constexpr U64JsonMemberName kB = U64JsonMemberName::make("b");
    TarvoU64JsonWriter w;
    {
        // The scope closes the object before the reader below is set on its words.
        auto o = w.beginObject();
        o.member(kA, uint64_t{1});
        o.member(kB, uint64_t{2});
        o.member(kA, uint64_t{3});
        o.member(kB, uint64_t{4});
    }
    TarvoU64JsonReader r(w.begin, w.end);
    TarvoU64JsonReader::ObjectReader o;
    r.openObject(o);
    uint64_t v = 0;
    // In order, then again, then out of order: always the first of each name.
    for (const auto* name : {&kA, &kB, &kA, &kB, &kB, &kA}) {
        ASSERT_TRUE(r.seekMember(o, *name));
        r.readU64(v);
        // Comparing addresses tells the two names apart; the later values 3 and 4 must not turn
        // up.
        EXPECT_EQ(v, name == &kA ? 1u : 2u);
    }
}

TEST(U64JsonFastPath, ReopeningAnOpenObjectReaderClosesItFirst)
{
    constexpr U64JsonMemberName kInner = U64JsonMemberName::make("inner");
    TarvoU64JsonWriter w;
    {
        auto outer = w.beginObject();
        w.putMemberName(kInner);
        {
            // Its size would pass the end if it were measured from behind the outer object.
            auto inner = w.beginObject();
            inner.member(kInner, std::string(30, 'z'));
        }
        // Counted after the inner object's scope has closed it.
        outer.countMember();
    }
    const uint64_t* const wordsEnd = w.end;
    TarvoU64JsonReader r(w.begin, w.end);
    TarvoU64JsonReader::ObjectReader o;
    r.openObject(o);
    // Leaves the reader at the start of the inner object, so opening without closing first would
    // succeed there.
    ASSERT_TRUE(r.seekMember(o, kInner));
    // Opening again closes first, which moves the reader behind the outer object.
    EXPECT_EQ(errorOf([&] { r.openObject(o); }), kEnc + "Out of data.");
    EXPECT_EQ(r.pos, wordsEnd);
    EXPECT_EQ(r.end, wordsEnd);
    // The failed opening leaves o closed and not attached to the reader.
    EXPECT_EQ(o.reader, nullptr);
}

TEST(U64JsonFastPath, DeepNestingWritesAndReadsWithoutRecursion)
{
    constexpr size_t kDepth = 20000;
    TarvoU64JsonWriter w;
    {
        std::vector<TarvoU64JsonWriter::ArrayWriter> open;
        // Room for all of them, so that push_back never moves a writer that is still open.
        open.reserve(kDepth);
        for (size_t i = 0; i < kDepth; ++i) {
            // The enclosing array counts its element before the next array starts inside it; the
            // outermost has none around it.
            if (i > 0)
                open.back().element();
            open.push_back(w.beginArray());
        }
        // Closes from the innermost outwards. Leaving it to the vector's destructor would not
        // promise that order.
        while (!open.empty())
            open.pop_back();
    }
    ASSERT_EQ(w.size(), 2 * kDepth);
    for (size_t i = 0; i < kDepth; ++i) {
        // Each array takes two words and contains all deeper ones: the outermost declares 40000
        // words, the innermost 2.
        ASSERT_EQ(w.begin[2 * i], 0xA000000000000000ull | (2 * (kDepth - i))) << i;
        // Each holds one element, the next array, except the innermost, which is empty.
        ASSERT_EQ(w.begin[2 * i + 1], i + 1 < kDepth ? 1u : 0u) << i;
    }
    TarvoU64JsonReader r(w.begin, w.end);
    {
        std::vector<std::unique_ptr<TarvoU64JsonReader::ArrayReader>> readers;
        for (size_t i = 0; i < kDepth; ++i) {
            // Allocated one by one, so an open reader keeps its address while the vector grows.
            readers.push_back(std::make_unique<TarvoU64JsonReader::ArrayReader>());
            r.openArray(*readers.back());
        }
        EXPECT_EQ(readers.back()->elementCount, 0u);
        EXPECT_TRUE(r.atEnd());
        // Readers too are closed innermost first, each within the range of the one around it.
        while (!readers.empty())
            readers.pop_back();
    }
    EXPECT_EQ(r.pos, w.end);
    TarvoU64JsonReader s(w.begin, w.end);
    // Skips the whole nest at once, from the outermost array to the end of the words.
    s.skipValue();
    EXPECT_EQ(s.pos, w.end);
}

TEST(U64JsonFastPath, LargeStringsRoundTrip)
{
    // 255 is the last length of the short form and 256 the first of the long one; 4097 and 2^20 +
    // 3 leave the last word partly filled.
    for (const size_t n : {size_t{255}, size_t{256}, size_t{4097}, size_t{1} << 20, (size_t{1} << 20) + 3}) {
        std::string text(n, 'k');
        // A NUL in the middle shows that the stored length counts, not a terminator.
        text[n / 2] = '\0';
        TarvoU64JsonWriter w;
        // Puts the string behind another value, so it does not start at the first word.
        w.putU64(7);
        w.putString(text);
        ASSERT_EQ(w.size(), 1 + referenceString(text).size()) << n;
        TarvoU64JsonReader r(w.begin, w.end);
        r.skipValue();
        std::string out;
        r.readString(out);
        // EXPECT_TRUE on the comparison keeps a failure from printing up to a megabyte of text.
        EXPECT_TRUE(out == text) << n;
        EXPECT_TRUE(r.atEnd());
    }
}

} // namespace
