// The core's checkpoint: one stream "core" holding a fixed header, the
// registers and the RAM half of memory, all little-endian.
#include "examples/toy/ToyCore.h"

#include <cstring>
#include <string>
#include <vector>

namespace toy {

namespace {

// Turns a core's state into one byte image and back. save builds the whole image in memory before
// it opens the stream; restore reads the stream to its end, checks length, magic and RAM size, and
// only then changes the core, so a refused stream leaves the core as it was. Both walk the fields
// in the same order, so a field added to one must be added to the other and to kHeader. The lower
// half of memory is neither saved nor compared.
constexpr char kMagic[8] = {'t', 'o', 'y', '4', 'c', 'p', '1', '\0'};
constexpr const char* kStream = "core";
// magic, R0-R3, PC, N, Z, V0, RAM size
constexpr size_t kHeader = sizeof kMagic + 4 * 4 + 8 + 1 + 1 + 16 + 8;

void putLE(std::vector<char>& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint64_t getLE(const char* p, int bytes)
{
    uint64_t v = 0;
    // The cast keeps a byte of 0x80 or more from being sign-extended over the bytes already
    // gathered. Bytes 34 12 give 0x12, then 0x1234.
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(p[i]);
    return v;
}

// The stream closes on every path.
struct OpenStream {
    OpenStream(cp::StreamInterface* s, uint32_t mode) : streams(s), id(s->open(kStream, mode)) {}
    ~OpenStream()
    {
        if (id != cp::STREAM_ERROR)
            streams->close(id);
    }
    cp::StreamInterface* streams;
    uint32_t id;
};

} // namespace

mdlapi::CAInterface* ToyCore::Checkpoint::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    if (ifName && minRev <= IFREVISION() &&
        (std::strcmp(ifName, IFNAME()) == 0 || std::strcmp(ifName, "mdlapi.CAInterface") == 0)) {
        if (actualRev)
            *actualRev = IFREVISION();
        return this;
    }
    return nullptr;
}

bool ToyCore::Checkpoint::save(cp::StreamInterface* streams)
{
    if (!streams)
        return false;
    const ToyState& s = m_core.m_state;
    // With an odd size the RAM half takes the extra byte: 4097 bytes split into 2048 and 2049.
    const size_t half = m_core.m_mem.size() / 2;
    std::vector<char> out(kMagic, kMagic + sizeof kMagic);
    for (uint32_t r : s.r)
        putLE(out, r, 4);
    putLE(out, s.pc, 8);
    out.push_back(s.n ? 1 : 0);
    out.push_back(s.z ? 1 : 0);
    out.insert(out.end(), s.v0, s.v0 + sizeof s.v0);
    putLE(out, m_core.m_mem.size() - half, 8);
    out.insert(out.end(), m_core.m_mem.begin() + static_cast<std::ptrdiff_t>(half), m_core.m_mem.end());
    OpenStream f(streams, cp::STREAM_WRITE);
    // The size is tested before the cast to 32 bits below could cut it.
    if (f.id == cp::STREAM_ERROR || out.size() > 0x7FFFFFFEu)
        return false;
    return streams->write(f.id, out.data(), static_cast<uint32_t>(out.size())) == out.size();
}

bool ToyCore::Checkpoint::restore(cp::StreamInterface* streams)
{
    if (!streams)
        return false;
    const size_t half = m_core.m_mem.size() / 2;
    // For 65536 bytes of memory this is 58 + 32768 = 32826, and the buffer gets 32827.
    const size_t want = kHeader + (m_core.m_mem.size() - half);
    std::vector<char> in(want + 1);
    size_t got = 0;
    {
        OpenStream f(streams, cp::STREAM_READ);
        if (f.id == cp::STREAM_ERROR)
            return false;
        // One byte more than a checkpoint of this core holds: a longer
        // stream is not ours.
        while (got < in.size()) {
            // A read may deliver less than asked for, so the loop goes on until the buffer is full
            // or a read returns 0.
            const uint32_t n = streams->read(f.id, in.data() + got, static_cast<uint32_t>(in.size() - got));
            if (n == cp::STREAM_ERROR)
                return false;
            if (n == 0)
                break;
            got += n;
        }
    }
    const char* p = in.data();
    if (got != want || std::memcmp(p, kMagic, sizeof kMagic) != 0 ||
        getLE(p + kHeader - 8, 8) != m_core.m_mem.size() - half)
        return false;
    p += sizeof kMagic;
    // Filled as a copy, so whatever the stream does not carry keeps its present value.
    ToyState s = m_core.m_state;
    for (uint32_t& r : s.r) {
        r = static_cast<uint32_t>(getLE(p, 4));
        p += 4;
    }
    s.pc = getLE(p, 8);
    p += 8;
    s.n = *p++ != 0;
    s.z = *p++ != 0;
    std::memcpy(s.v0, p, sizeof s.v0);
    // Steps over V0 and the RAM size, which was checked above, to the first RAM byte.
    p += sizeof s.v0 + 8;
    m_core.m_state = s;
    std::memcpy(m_core.m_mem.data() + half, p, m_core.m_mem.size() - half);
    return true;
}

} // namespace toy
