// A checkpoint stream restored through cp::BaseCheckpoint: header check and
// a small state walk over whatever the stream holds.
#include "trace/checkpoint/BaseCheckpoint.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One read-only stream "root" holding the input.
class Input : public cp::StreamInterface {
public:
    Input(const uint8_t* d, size_t n) : m_data(reinterpret_cast<const char*>(d), n) {}
    mdlapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t open(const char* name, uint32_t mode) override
    {
        // A successful open puts m_pos back to 0 and returns that same 0 as the stream handle;
        // another name, or a mode other than STREAM_READ, gives STREAM_ERROR.
        return std::strcmp(name, "root") == 0 && mode == cp::STREAM_READ ? (m_pos = 0) : cp::STREAM_ERROR;
    }
    void close(uint32_t) override {}
    uint32_t read(uint32_t, char* buffer, uint32_t size) override
    {
        // m_pos never passes the end of m_data, so the subtraction cannot wrap. With 10 bytes,
        // m_pos at 8 and a request for 4, n is 2; the next read returns 0.
        size_t n = std::min<size_t>(size, m_data.size() - m_pos);
        std::memcpy(buffer, m_data.data() + m_pos, n);
        m_pos += n;
        return static_cast<uint32_t>(n);
    }
    uint32_t write(uint32_t, const char*, uint32_t) override { return cp::STREAM_ERROR; }

private:
    std::string m_data;
    size_t m_pos = 0;
};

class State : public cp::BaseCheckpoint {
public:
    State() : cp::BaseCheckpoint(nullptr) {}
    void serialize() override
    {
        cp::SerializationInterface* s = open_stream("root");
        s->field("pc", &pc);
        size_t n = 0;
        s->start_array("regs", &n);
        // The element count can come from the input, so the cap bounds both the allocation and the
        // loop below: a count of 1000 still reads 64 elements before end_array.
        regs.resize(std::min<size_t>(n, 64));
        for (uint32_t& r : regs)
            s->field(nullptr, &r);
        s->end_array("regs");
    }
    uint64_t pc = 0;
    std::vector<uint32_t> regs;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    State state;
    state.restore(&in);
    return 0;
}
