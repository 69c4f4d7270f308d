// WebSocket frames: the RFC 6455 examples, fragmented messages with control
// frames between the fragments, limits, and Debian's python3-websockets as
// the independent peer in both directions.
#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/websocket/WebSocketFrame.h"

#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

using namespace tarvo::impl;

namespace {

// Builds frames as raw bytes and checks them against the codec in both directions: parse calls are
// judged by the returned chain and by how many bytes they report as consumed, encode calls by the
// exact wire text. Small helpers turn frames into hex and into a JSON-like line, which is the
// common language with a Python peer run as a command. For the peer tests, data flows either from
// the peer's output into the parser or from the encoder through a file into the peer. A null
// result means that more bytes are needed, while an exception means that a size limit was broken.
std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    // Appending byte by byte keeps zero bytes, which building from a C string would end at. The
    // cast keeps the low eight bits, so 0x81 can be listed as a plain int.
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}

// Takes two digits per byte, so "8105" gives 0x81 and 0x05. The bound i + 1 < size drops a lone
// last digit, and an empty string gives an empty result.
std::string fromHex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string toHex(const std::string& data)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // The loop variable must be unsigned: 0x81 held in a signed char would shift to a negative
    // index into the digit table instead of 8.
    for (unsigned char c : data) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// Hands back the output and puts the exit status in the out parameter, so callers can assert on
// the status and print the output as the reason.
std::string run(const std::string& command, int& status)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(command, true);
    status = r.status;
    return r.output;
}

std::string peer() { return pyxtest::pythonPeer("websocket_peer.py"); }

// The frames of a chain as the peer describes them.
std::string describe(const WebSocketFrame* f)
{
    // The result is compared as text with the peer's line, so the spacing, key order and
    // lower-case hex are part of the contract. A null chain gives "[]".
    std::string s = "[";
    for (; f; f = f->next.get()) {
        if (s.size() > 1)
            s += ", ";
        s += "{\"fin\": " + std::to_string(f->fin) + ", \"opcode\": " + std::to_string(f->opcode) +
            ", \"masked\": " + (f->masked ? "true" : "false") + ", \"payload\": \"" + toHex(f->payload) + "\"}";
    }
    return s + "]";
}

TEST(WebSocketFrame, ReadsTheRfcExamples)
{
    uint64_t consumed = 0;
    auto f = parseWebSocketFrame(bytes({0x81, 0x05}) + "Hello", consumed);
    ASSERT_TRUE(f);
    EXPECT_EQ(consumed, 7u);
    EXPECT_EQ(f->fin, 1);
    EXPECT_EQ(f->opcode, 1u);
    EXPECT_FALSE(f->masked);
    EXPECT_EQ(f->payload, "Hello");

    // The four bytes after the length are the mask key, and the parser returns the payload with it
    // removed: 0x7F ^ 0x37 is 0x48, 'H'. The fifth byte uses the first key byte again. Size is 2
    // header, 4 key and 5 payload bytes, 11 in total.
    f = parseWebSocketFrame(bytes({0x81, 0x85, 0x37, 0xFA, 0x21, 0x3D, 0x7F, 0x9F, 0x4D, 0x51, 0x58}), consumed);
    ASSERT_TRUE(f);
    EXPECT_EQ(consumed, 11u);
    EXPECT_TRUE(f->masked);
    EXPECT_EQ(f->payload, "Hello");
    // The key is kept in the parsed frame, so encoding masks the payload again and gives back the
    // same bytes.
    EXPECT_EQ(encodeWebSocketFrame(*f), bytes({0x81, 0x85, 0x37, 0xFA, 0x21, 0x3D, 0x7F, 0x9F, 0x4D, 0x51, 0x58}));

    const std::string two = bytes({0x01, 0x03}) + "Hel" + bytes({0x80, 0x02}) + "lo";
    auto m = parseWebSocketFrameSet(two, consumed);
    ASSERT_TRUE(m);
    // Both frames count, 5 bytes for the first and 4 for the second. Fragments stay separate links
    // with their own payloads; they are not merged into one text.
    EXPECT_EQ(consumed, 9u);
    EXPECT_EQ(m->opcode, 1u);
    EXPECT_EQ(m->fin, 0);
    ASSERT_TRUE(m->next);
    EXPECT_EQ(m->next->opcode, 0u);
    EXPECT_EQ(m->next->payload, "lo");
    EXPECT_EQ(m->next->next, nullptr);
    // The cuts fall inside the first payload, exactly between the frames, and one byte before the
    // end. At 5 the first frame is whole, but its fin is 0, so the message is still incomplete.
    EXPECT_FALSE(parseWebSocketFrameSet(two.substr(0, 3), consumed));
    EXPECT_FALSE(parseWebSocketFrameSet(two.substr(0, 5), consumed));
    EXPECT_FALSE(parseWebSocketFrameSet(two.substr(0, 8), consumed));
}

TEST(WebSocketFrame, IncompleteBuffersGiveNull)
{
    // A value that no call here would produce, so the check further down shows that an incomplete
    // buffer leaves the out parameter untouched.
    uint64_t consumed = 99;
    EXPECT_FALSE(parseWebSocketFrame(bytes({0x81}), consumed));
    EXPECT_FALSE(parseWebSocketFrame(bytes({0x81, 0x05}) + "Hell", consumed));
    // Length code 0x7E needs two more length bytes and has one; 0x7F needs eight and has seven;
    // the masked frame after them has three of its four key bytes.
    EXPECT_FALSE(parseWebSocketFrame(bytes({0x82, 0x7E, 0x01}), consumed));
    EXPECT_FALSE(parseWebSocketFrame(bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 0, 1}), consumed));
    EXPECT_FALSE(parseWebSocketFrame(bytes({0x82, 0x81, 1, 2, 3}), consumed));
    EXPECT_EQ(consumed, 99u);
    // A frame followed by another: only its own bytes.
    auto f = parseWebSocketFrame(bytes({0x82, 0x02, 'a', 'b', 0x81, 0x01, 'c'}), consumed);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->payload, "ab");
    EXPECT_EQ(consumed, 4u);
}

TEST(WebSocketFrame, LengthsAreCheckedWithoutWrapping)
{
    uint64_t consumed = 0;
    // 2^64 - 1 announced with a few bytes behind: refused at once, never added.
    const std::string huge = bytes({0x82, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) + "abc";
    try {
        // With the 10 header bytes added, this length would wrap round to 9, less than the 13
        // bytes present, and the frame would look complete. The limit in force without a third
        // argument is 268435456, which is 2^28.
        parseWebSocketFrame(huge, consumed);
        FAIL() << "no error";
    } catch (const tarvo::r0main::TarvoErrorException& e) {
        EXPECT_EQ(e.errorCode, tarvo::r0main::E_data_size_error);
        EXPECT_EQ(e.getMessage(),
                  "WebSocket payload of 18446744073709551615 bytes exceeds the limit of 268435456 bytes");
    }
    // 0x0100 is 256, one above the limit, and is refused from the header alone, before any payload
    // has arrived. 255 equals the limit and is accepted, so the next call just reports an
    // incomplete frame.
    EXPECT_THROW(parseWebSocketFrame(bytes({0x82, 0x7E, 0x01, 0x00}), consumed, 255),
                 tarvo::r0main::TarvoErrorException);
    EXPECT_FALSE(parseWebSocketFrame(bytes({0x82, 0x7E, 0x00, 0xFF}), consumed, 255));
    // The payloads of one message count together.
    const std::string parts = bytes({0x01, 0x02}) + "ab" + bytes({0x00, 0x02}) + "cd" + bytes({0x80, 0x02}) + "ef";
    // Each payload is 2 bytes and would pass a limit of 5 alone; the sum of 6 does not. A limit of
    // 6 is met exactly and passes.
    EXPECT_THROW(parseWebSocketFrameSet(parts, consumed, 5), tarvo::r0main::TarvoErrorException);
    EXPECT_TRUE(parseWebSocketFrameSet(parts, consumed, 6));
}

TEST(WebSocketFrame, ControlFramesBetweenFragmentsStayInTheChain)
{
    uint64_t consumed = 0;
    // A text fragment, a ping and the final continuation, 3 bytes each. The ping's fin of 1 must
    // not end the message, or consumed would be 6 rather than 9.
    const std::string wire = bytes({0x01, 0x01}) + "a" + bytes({0x89, 0x01}) + "p" + bytes({0x80, 0x01}) + "b";
    auto m = parseWebSocketFrameSet(wire, consumed);
    ASSERT_TRUE(m);
    EXPECT_EQ(consumed, wire.size());
    EXPECT_EQ(describe(m.get()),
              "[{\"fin\": 0, \"opcode\": 1, \"masked\": false, \"payload\": \"61\"}, "
              "{\"fin\": 1, \"opcode\": 9, \"masked\": false, \"payload\": \"70\"}, "
              "{\"fin\": 1, \"opcode\": 0, \"masked\": false, \"payload\": \"62\"}]");
    // A control frame first is a message of its own.
    m = parseWebSocketFrameSet(bytes({0x8A, 0x00}) + wire, consumed);
    ASSERT_TRUE(m);
    // Parsing stops after the empty pong's two header bytes; the fragmented message behind it is
    // left for the next call.
    EXPECT_EQ(consumed, 2u);
    EXPECT_EQ(m->opcode, 10u);
    EXPECT_EQ(m->next, nullptr);
}

// Messages are read where they lie in a larger buffer: a view at an offset
// reads exactly what a copy of the rest would.
TEST(WebSocketFrame, ReadsInPlaceAtAnOffset)
{
    const std::string first = bytes({0x82, 0x03}) + "xyz";
    const std::string masked = bytes({0x81, 0x85, 1, 2, 3, 4}) + bytes({'h' ^ 1, 'e' ^ 2, 'l' ^ 3, 'l' ^ 4, 'o' ^ 1});
    const std::string buffer =
        first + masked + bytes({0x01, 0x01}) + "a" + bytes({0x89, 0x00}) + bytes({0x80, 0x01}) + "b" + bytes({0x81});
    uint64_t offset = 0;
    std::vector<std::string> seen;
    // Each successful parse moves the offset by what it consumed, and a null result ends the loop.
    // The view and the copy must agree on null too, otherwise one of them would be dereferenced as
    // null below.
    while (offset < buffer.size()) {
        uint64_t consumed = 0;
        const std::string_view rest = std::string_view(buffer).substr(offset);
        auto m = parseWebSocketFrameSet(rest, consumed);
        uint64_t copied = 0;
        auto again = parseWebSocketFrameSet(std::string(rest), copied);
        ASSERT_EQ(m == nullptr, again == nullptr);
        if (!m)
            break;
        EXPECT_EQ(consumed, copied);
        EXPECT_EQ(describe(m.get()), describe(again.get()));
        seen.push_back(describe(m.get()));
        offset += consumed;
    }
    // The last byte starts a frame that has not arrived yet.
    EXPECT_EQ(offset, buffer.size() - 1);
    // The three messages are the binary frame, the masked text, and the fragmented text with an
    // empty ping inside it.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1], "[{\"fin\": 1, \"opcode\": 1, \"masked\": true, \"payload\": \"68656c6c6f\"}]");
    uint64_t consumed = 0;
    auto one = parseWebSocketFrame(std::string_view(buffer).substr(first.size()), consumed);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->payload, "hello");
    // Consumed is counted from the start of the view, 11 bytes here, and not from the start of the
    // buffer.
    EXPECT_EQ(consumed, masked.size());
}

TEST(WebSocketFrame, LongChainsAreJoinedWithoutRecursion)
{
    std::string wire = bytes({0x02, 0x01}) + "x";
    // The first and last frames are written apart, so the loop adds 199998 continuations.
    // Releasing or walking a chain this long with one nested call per frame could exhaust the
    // stack.
    const int fragments = 200000;
    for (int i = 1; i < fragments - 1; ++i)
        wire += bytes({0x00, 0x01}) + "y";
    wire += bytes({0x80, 0x01}) + "z";
    uint64_t consumed = 0;
    auto m = parseWebSocketFrameSet(wire, consumed);
    ASSERT_TRUE(m);
    EXPECT_EQ(consumed, wire.size());
    int count = 0;
    for (const WebSocketFrame* f = m.get(); f; f = f->next.get())
        ++count;
    EXPECT_EQ(count, fragments);
    m.reset(); // frees the chain iteratively
}

TEST(WebSocketFrame, SerializesTheLengthForms)
{
    WebSocketFrame f;
    // 65536 is the first length that no longer fits in two bytes, so the header takes the
    // eight-byte form: 10 + 65536 = 65546. The 300 bytes further down are 0x012C in the two-byte
    // form.
    f.init(std::string(65536, 'q'), 2);
    const std::string big = encodeWebSocketFrame(f);
    EXPECT_EQ(big.substr(0, 10), bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(big.size(), 65546u);
    // The same frame object is filled again; init has to replace the old payload, or the length
    // bytes checked below would be wrong.
    f.init(std::string(300, 'r'), 2);
    const std::string mid = encodeWebSocketFrame(f);
    EXPECT_EQ(mid.substr(0, 4), bytes({0x82, 0x7E, 0x01, 0x2C}));
    for (const std::string* wire : {&big, &mid}) {
        uint64_t consumed = 0;
        auto back = parseWebSocketFrame(*wire, consumed);
        ASSERT_TRUE(back);
        EXPECT_EQ(consumed, wire->size());
        EXPECT_EQ(encodeWebSocketFrame(*back), *wire);
    }
    WebSocketFrame pong;
    pong.init("", 10);
    EXPECT_EQ(encodeWebSocketFrame(pong), bytes({0x8A, 0x00}));
    WebSocketFrame flags;
    flags.clear();
    // After clear the opcode is 15, not 0, so a frame prepared this way needs its opcode set. The
    // first byte then adds up as rsv1 0x40, rsv3 0x10 and opcode 3, giving 0x53.
    EXPECT_EQ(flags.opcode, 15u);
    flags.fin = 0;
    flags.rsv1 = flags.rsv3 = 1;
    flags.opcode = 3;
    EXPECT_EQ(encodeWebSocketFrame(flags), bytes({0x53, 0x00}));
}

// Frames made by python3-websockets parse identically here.
TEST(WebSocketFrame, ReadsFramesOfPythonWebsockets)
{
    int status = 0;
    const std::string cases = run(peer() + " make", status);
    ASSERT_EQ(status, 0) << cases.substr(0, 2000);
    std::istringstream in(cases);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        // A line holds the wire bytes in hex, the expected description and the expected consumed
        // size, split by tabs. The first and last tab bound the description.
        const size_t t1 = line.find('\t');
        const size_t t2 = line.rfind('\t');
        const std::string wire = fromHex(line.substr(0, t1));
        const std::string expected = line.substr(t1 + 1, t2 - t1 - 1);
        const uint64_t size = std::stoull(line.substr(t2 + 1));
        uint64_t consumed = 0;
        auto m = parseWebSocketFrameSet(wire, consumed);
        ASSERT_TRUE(m) << "case " << count;
        EXPECT_EQ(describe(m.get()), expected) << "case " << count;
        EXPECT_EQ(consumed, size) << "case " << count;
        // Every shorter prefix of the message is incomplete.
        if (size < 300) {
            // Work grows with the square of the size, as each cut copies and parses again, hence
            // the bound of 300. Cut 0 covers the empty buffer.
            for (uint64_t cut = 0; cut < size; ++cut)
                EXPECT_FALSE(parseWebSocketFrameSet(wire.substr(0, cut), consumed))
                    << "case " << count << " cut " << cut;
        }
        ++count;
    }
    // Guards against a peer that prints too few lines: with no output at all the loop would check
    // nothing.
    EXPECT_EQ(count, 47);
}

// Our frames parse in python3-websockets.
TEST(WebSocketFrame, PythonWebsocketsReadsOurFrames)
{
    const std::string path = std::string(PYX_TEST_BINARY_DIR) + "/websocket_ours.txt";
    {
        // The stream lives in its own block so that it is flushed and closed before the peer reads
        // the file.
        std::ofstream out(path);
        const uint32_t opcodes[] = {1, 2, 0, 9, 10, 8};
        // The sizes sit on both sides of the points where the length form changes: 125 and 126,
        // then 65535 and 65536.
        const size_t sizes[] = {0, 1, 7, 125, 126, 1000, 65535, 65536, 100003};
        unsigned n = 0;
        for (uint32_t op : opcodes) {
            for (size_t size : sizes) {
                // The protocol limits control frames, opcodes 8 and above, to 125 payload bytes.
                if (op >= 8 && size > 125)
                    continue;
                for (bool masked : {false, true}) {
                    WebSocketFrame f;
                    std::string payload(size, '\0');
                    for (size_t i = 0; i < size; ++i)
                        payload[i] = static_cast<char>((i * 7 + n) & 0xFF);
                    // Text payloads must be valid UTF-8, so the byte pattern is folded into the
                    // letters a to z.
                    if (op == 1)
                        for (auto& c : payload)
                            c = static_cast<char>('a' + (static_cast<unsigned char>(c) % 26));
                    f.init(payload, op);
                    // The condition groups as (op == 0 && n is odd) ? 0 : 1. Since n grows by one
                    // per frame and the unmasked frame comes first, the masked continuations get
                    // fin 0 and the unmasked ones fin 1.
                    f.fin = op == 0 && (n & 1) ? 0 : 1;
                    f.masked = masked;
                    // The key changes with n and wraps at 256; for n = 1 it is 5B 7A 99 B8. It is
                    // set on unmasked frames as well, where the encoded form must not depend on
                    // it.
                    for (int k = 0; k < 4; ++k)
                        f.maskKey[k] = static_cast<uint8_t>(0x5A + 31 * k + n);
                    out << toHex(encodeWebSocketFrame(f)) << '\t';
                    // The description of the frame as the peer will see it.
                    out << "{\"fin\": " << int(f.fin) << ", \"opcode\": " << op
                        << ", \"masked\": " << (masked ? "true" : "false") << ", \"payload\": \"" << toHex(payload)
                        << "\"}\n";
                    ++n;
                }
            }
        }
    }
    int status = 0;
    const std::string verdict = run(peer() + " parse < " + pyxtest::shellQuote(path), status);
    EXPECT_EQ(status, 0) << verdict.substr(0, 2000);
    EXPECT_EQ(verdict.substr(0, 3), "OK ") << verdict.substr(0, 2000);
}

} // namespace

// The codec's other names read and write what the first ones do: the
// two-fragment example, and the empty pong.
TEST(WebSocketFrame, ParseMessageAndSerializeAreTheSameOperations)
{
    const std::string wire = bytes({0x01, 0x03}) + "Hel" + bytes({0x80, 0x02}) + "lo";
    uint64_t consumed = 0;
    auto m = parseWebSocketMessage(wire, consumed);
    ASSERT_TRUE(m);
    EXPECT_EQ(consumed, 9u);
    EXPECT_EQ(m->opcode, 1u);
    EXPECT_EQ(m->payload, "Hel");
    ASSERT_TRUE(m->next);
    EXPECT_EQ(m->next->opcode, 0u);
    EXPECT_EQ(m->next->payload, "lo");
    // Five bytes hold just the first fragment, whose fin is 0, so this name also reports an
    // incomplete message as null.
    EXPECT_FALSE(parseWebSocketMessage(wire.substr(0, 5), consumed));
    WebSocketFrame pong;
    pong.init("", 10);
    EXPECT_EQ(serializeWebSocketFrame(pong), bytes({0x8A, 0x00}));
}
