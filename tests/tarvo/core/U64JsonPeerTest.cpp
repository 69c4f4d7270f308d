// Random trees written by our writer, checked word for word by the
// independent Python peer, and read back by our reader.
#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/core/TarvoU64JsonWriter.h"

#include "U64JsonTestSupport.h"

#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <fstream>
#include <random>

using namespace tarvo::r0main;

namespace {

// Two lower-case digits per byte let names and binary strings stand between quotes in the
// description without escapes: a quote character becomes 22.
std::string hexBytes(const std::string& s)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // unsigned char keeps c >> 4 in 0 to 15; a negative char would index before kHex.
    for (unsigned char c : s) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// Draws values from one seeded generator. The words and the description come from the same draws,
// so each branch of value must extend both in step or the peer sees a mismatch.
class TreeMaker {
public:
    explicit TreeMaker(uint64_t seed) : rng(seed) {}

    // Writes one random value into w and its description into desc.
    void value(TarvoU64JsonWriter& w, std::string& desc, int depth)
    {
        // Cases 8 and 9 are the containers. At depth 5 they drop out, which ends the recursion: at
        // most five containers nest around a leaf.
        const unsigned kinds = depth < 5 ? 10 : 8;
        switch (rng() % kinds) {
        case 0:
            w.putNull();
            desc += "[\"null\"]";
            break;
        case 1: {
            const bool b = rng() & 1;
            w.putBool(b);
            desc += b ? "[\"bool\",true]" : "[\"bool\",false]";
            break;
        }
        case 2: {
            const uint64_t v = number();
            w.putU64(v);
            desc += "[\"u64\"," + std::to_string(v) + "]";
            break;
        }
        case 3: {
            // The cast wraps, so the upper half of the unsigned range gives negative values:
            // 0xF000000000000000 becomes -2^60.
            const auto v = static_cast<int64_t>(number());
            w.putS64(v);
            desc += "[\"s64\"," + std::to_string(v) + "]";
            break;
        }
        case 4: {
            const double doubles[] = {0.0, -0.0, 1.5, -1e300, 5e-324, std::bit_cast<double>(rng())};
            const double d = doubles[rng() % 6];
            w.putDouble(d);
            char buf[32];
            // The bit pattern goes into the text, because decimal digits would lose a NaN payload.
            // -0.0 is written as 8000000000000000.
            std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(std::bit_cast<uint64_t>(d)));
            desc += std::string("[\"double\",\"") + buf + "\"]";
            break;
        }
        case 5: {
            const std::string s = text(rng() % 4 == 0 ? 300 : 24);
            w.putString(s);
            desc += "[\"str\",\"" + hexBytes(s) + "\"]";
            break;
        }
        case 6: {
            const std::string s = text(40);
            w.putByteArray(reinterpret_cast<const uint8_t*>(s.data()), s.size());
            desc += "[\"bytes\",\"" + hexBytes(s) + "\"]";
            break;
        }
        case 7: {
            std::vector<uint64_t> words(rng() % 5);
            desc += "[\"u64a\",[";
            for (size_t i = 0; i < words.size(); ++i) {
                words[i] = rng();
                desc += (i ? "," : "") + std::to_string(words[i]);
            }
            desc += "]]";
            w.putU64Array(words.data(), words.size());
            break;
        }
        case 8: {
            auto a = w.beginArray();
            desc += "[\"arr\",[";
            const unsigned n = rng() % 6;
            for (unsigned i = 0; i < n; ++i) {
                if (i)
                    desc += ",";
                value(w, desc, depth + 1);
                // Counts the element just written. A nested container is already closed here,
                // since its guard died when the inner call returned; the guard a closes this array
                // at the end of the case.
                a.element();
            }
            desc += "]]";
            break;
        }
        default: {
            auto o = w.beginObject();
            desc += "[\"obj\",[";
            const unsigned n = rng() % 6;
            for (unsigned i = 0; i < n; ++i) {
                const std::string name = text(12);
                desc += std::string(i ? "," : "") + "[\"" + hexBytes(name) + "\",";
                // A member is a name, a value and then one count for the pair. Names may be empty
                // or repeat and are written as drawn.
                w.putString(name);
                value(w, desc, depth + 1);
                o.countMember();
                desc += "]";
            }
            desc += "]]";
            break;
        }
        }
    }

private:
    uint64_t number()
    {
        // Values on both sides of the limits of the one-word numbers. 2^60 as a bare word has the
        // top digit 1 and would read as a negative number, and 0xEFFFFFFFFFFFFFFF has the top
        // digit of a message, so neither can stand for itself. -2^60 is the lowest negative that
        // fits one word.
        const uint64_t edges[] = {0,
                                  1,
                                  (uint64_t{1} << 60) - 1,
                                  uint64_t{1} << 60,
                                  0xEFFFFFFFFFFFFFFFull,
                                  0xF000000000000000ull,
                                  ~uint64_t{0},
                                  static_cast<uint64_t>(-(int64_t{1} << 60)),
                                  static_cast<uint64_t>(-(int64_t{1} << 60) - 1),
                                  uint64_t{1} << 63};
        // Two draws in three take an edge. The rest shift a random word right by 0 to 63 bits,
        // which spreads the values over all magnitudes.
        return rng() % 3 ? edges[rng() % 10] : rng() >> (rng() % 64);
    }

    // Mostly printable, sometimes any byte, so both string forms occur.
    std::string text(unsigned maxLength)
    {
        std::string s(rng() % (maxLength + 1), '\0');
        const bool binary = rng() % 3 == 0;
        for (char& c : s)
            c = static_cast<char>(binary ? rng() : 0x20 + rng() % 95);
        return s;
    }

    std::mt19937_64 rng;
};

std::string hexWords(const TarvoU64JsonWriter& w)
{
    std::string out;
    char buf[24];
    for (const uint64_t* p = w.begin; p != w.end; ++p) {
        std::snprintf(buf, sizeof buf, "%s%llx", p == w.begin ? "" : " ", static_cast<unsigned long long>(*p));
        out += buf;
    }
    return out;
}

// Re-encodes the value under r with the reader's typed reads.
void copyValue(TarvoU64JsonReader& r, TarvoU64JsonWriter& w)
{
    // Reads the first word unchecked, so r must have at least one word left.
    const uint32_t type = TarvoU64JsonReader::valueType(*r.pos);
    if (type == U64JSON_ARRAY) {
        TarvoU64JsonReader::ArrayReader a;
        r.openArray(a);
        auto out = w.beginArray();
        for (uint64_t i = 0; i < a.elementCount; ++i) {
            copyValue(r, w);
            out.element();
        }
        // The loop follows the count word and this check ties it to the length word: both must end
        // at the same place.
        EXPECT_EQ(r.pos, a.arrayEnd);
        return;
    }
    // Byte arrays are wrapped in an object as well, so they are told apart here and go on to the
    // TarvoValue branch as bytes.
    if (type == U64JSON_OBJECT &&
        !TarvoU64JsonReader::isByteArrayWrapper(r.pos, static_cast<uint64_t>(r.end - r.pos))) {
        TarvoU64JsonReader::ObjectReader o;
        r.openObject(o);
        auto out = w.beginObject();
        std::string name;
        // Walks to the end of the object and not by its count. out counts afresh, so a wrong count
        // in the input shows up when the words are compared.
        while (r.pos < o.objectEnd) {
            r.readString(name, true);
            w.putString(name);
            copyValue(r, w);
            out.countMember();
        }
        return;
    }
    TarvoValue v(r);
    w.putValue(v);
}

TEST(U64JsonPeer, RandomTreesMatchTheIndependentEncoder)
{
    const std::string in = std::string(PYX_TEST_BINARY_DIR) + "/u64json_peer_trees.txt";
    TreeMaker maker(20261231);
    std::vector<std::vector<uint64_t>> all;
    {
        // The block closes the file before the peer opens it, so no line is left in the buffer.
        std::ofstream f(in);
        for (int i = 0; i < 4000; ++i) {
            TarvoU64JsonWriter w;
            std::string desc;
            maker.value(w, desc, 0);
            f << desc << "\t" << hexWords(w) << "\n";
            all.push_back(u64test::words(w));
        }
    }
    const std::string cmd = pyxtest::pythonPeer("u64json_peer.py") + " < " + pyxtest::shellQuote(in) + " 2>&1";
    const pyxtest::CommandResult peer = pyxtest::runCommand(cmd);
    const std::string& output = peer.output;
    EXPECT_EQ(peer.status, 0) << output;
    EXPECT_EQ(output, "OK 4000\n");

    // Our reader takes each tree apart and our writer rebuilds the same words.
    for (const auto& words : all) {
        TarvoU64JsonReader r(words.data(), words.data() + words.size());
        TarvoU64JsonWriter w;
        copyValue(r, w);
        EXPECT_EQ(r.pos, r.end);
        ASSERT_EQ(u64test::words(w), words);
    }
}

} // namespace
