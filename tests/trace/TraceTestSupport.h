// Helpers shared by the trace tests: scratch directories, a recording bypass
// consumer and environment switches that are put back afterwards.
#pragma once

#include "trace/BypassTraceConsumer.h"
#include "trace/EventSourceBase.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <stdlib.h>

namespace tracetest {

namespace fs = std::filesystem;

class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag)
    {
        std::string tmpl = std::string(PYX_TEST_BINARY_DIR) + "/trace-" + tag + "-XXXXXX";
        if (mkdtemp(tmpl.data()))
            m_path = tmpl;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        if (!m_path.empty())
            fs::remove_all(m_path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Sets (or unsets, for a null value) a variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// Writes every call as one line, "name(binding,field,value)".
class RecordingConsumer : public vq::BypassTraceConsumer {
public:
    std::vector<std::string> calls;
    uint64_t nextBinding = 7;
    bool deliver = true;

    template <typename T>
    void add(const char* op, uint64_t b, uint32_t f, T v)
    {
        std::ostringstream os;
        os << op << "(" << b << "," << f << "," << v << ")";
        calls.push_back(os.str());
    }
    void writeBool(uint64_t b, uint32_t f, bool v) override { add("bool", b, f, v ? "Y" : "N"); }
    void writeChar(uint64_t b, uint32_t f, char v) override { add("char", b, f, static_cast<int>(v)); }
    void writeSignedChar(uint64_t b, uint32_t f, int8_t v) override { add("schar", b, f, static_cast<int>(v)); }
    void writeUnsignedChar(uint64_t b, uint32_t f, uint8_t v) override { add("uchar", b, f, static_cast<int>(v)); }
    void writeShort(uint64_t b, uint32_t f, int16_t v) override { add("short", b, f, v); }
    void writeUnsignedShort(uint64_t b, uint32_t f, uint16_t v) override { add("ushort", b, f, v); }
    void writeInt(uint64_t b, uint32_t f, int32_t v) override { add("int", b, f, v); }
    void writeUnsignedInt(uint64_t b, uint32_t f, uint32_t v) override { add("uint", b, f, v); }
    void writeLong(uint64_t b, uint32_t f, int64_t v) override { add("long", b, f, v); }
    void writeUnsignedLong(uint64_t b, uint32_t f, uint64_t v) override { add("ulong", b, f, v); }
    void writeLongLong(uint64_t b, uint32_t f, int64_t v) override { add("llong", b, f, v); }
    void writeUnsignedLongLong(uint64_t b, uint32_t f, uint64_t v) override { add("ullong", b, f, v); }
    void writeBytes(uint64_t b, uint32_t f, const uint8_t*, uint64_t n) override { add("bytes", b, f, n); }
    void writeString(uint64_t b, uint32_t f, const char* t) override { add("string", b, f, t ? t : "(null)"); }
    void writePointer(uint64_t b, uint32_t f, const void* p) override { add("ptr", b, f, p); }
    void writeUInt64(uint64_t b, uint32_t f, uint64_t v) override { add("u64", b, f, v); }
    void endEvent(uint64_t b) override { calls.push_back("end(" + std::to_string(b) + ")"); }
    void connectSource(vq::EventSourceBase* s) override
    {
        calls.push_back(std::string("connect(") + s->getName() + ")");
        s->setSink(this, nextBinding, deliver);
    }
    void disconnectSource(vq::EventSourceBase* s, uint64_t b) override
    {
        calls.push_back(std::string("disconnect(") + s->getName() + "," + std::to_string(b) + ")");
    }
    void addSource(vq::EventSourceBase* s) override { s->setSink(this, 0, false); }
    void addHiddenSource(vq::EventSourceBase*) override {}
};

} // namespace tracetest
