// File-backed checkpoint streams.
#include "foundation/checkpoint/PYXStreamInterface.h"

#include <exception>
#include <iostream>

namespace pyx {

namespace {

bool validStreamName(const char* name)
{
    for (const char* p = name; *p; ++p) {
        const char c = *p;
        if (!(c == '_' || c == '.' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// The prefix becomes part of a file name inside the directory. A prefix
// that holds "/" or NUL, or is made only of dots,
// would put the file outside the directory (a target's name is a model's
// or a peer's word), so every open of such an interface fails.
bool validPrefix(const std::string& prefix)
{
    if (prefix.find('/') != std::string::npos || prefix.find('\0') != std::string::npos)
        return false;
    return prefix.empty() || prefix.find_first_not_of('.') != std::string::npos;
}

} // namespace

PYXStreamInterface::PYXStreamInterface(const std::string& directory, const std::string& prefix)
    : m_directory(directory), m_prefix(prefix), m_registry("PYXStreamInterface", true)
{
    m_registry.RegisterInterface("StreamInterface0", 0, this);
}

PYXStreamInterface::~PYXStreamInterface()
{
    for (auto& [id, stream] : m_streams) {
        try {
            if (!stream->fail())
                stream->close();
        } catch (const std::exception& e) {
            std::cerr << e.what() << '\n';
        }
    }
}

mdlapi::CAInterface* PYXStreamInterface::ObtainInterface(const char* name, uint32_t min_rev, uint32_t* actual_rev)
{
    return m_registry.ObtainInterface(name, min_rev, actual_rev);
}

uint32_t PYXStreamInterface::open(const char* name, uint32_t mode)
{
    // An empty directory would put the file at the file-system root
    // ("" + "/" + ...), where no checkpoint was asked for.
    if (!name || !validStreamName(name) || !validPrefix(m_prefix) || m_directory.empty())
        return cp::STREAM_ERROR;
    if (m_nextId == cp::STREAM_ERROR)
        return cp::STREAM_ERROR; // ids exhausted
    std::ios::openmode flags = std::ios::binary;
    if (mode == cp::STREAM_WRITE)
        flags |= std::ios::out | std::ios::trunc;
    else if (mode == cp::STREAM_APPEND)
        flags |= std::ios::out | std::ios::app;
    else
        flags |= std::ios::in;
    std::unique_ptr<std::fstream> stream;
    try {
        stream = std::make_unique<std::fstream>();
        stream->open(m_directory + "/" + m_prefix + "-" + name, flags);
        // write() measures by position, which must start at the end when appending
        if (mode == cp::STREAM_APPEND && stream->is_open())
            stream->seekp(0, std::ios::end);
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return cp::STREAM_ERROR;
    }
    const uint32_t id = m_nextId++;
    m_streams.emplace(id, std::move(stream));
    return id;
}

void PYXStreamInterface::close(uint32_t id)
{
    auto it = m_streams.find(id);
    if (it == m_streams.end())
        return;
    try {
        it->second->close();
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
    }
    m_streams.erase(it);
}

uint32_t PYXStreamInterface::read(uint32_t id, char* buffer, uint32_t size)
{
    auto it = m_streams.find(id);
    if (it == m_streams.end() || size > kMaxBlock || !it->second->is_open())
        return cp::STREAM_ERROR;
    std::fstream& fs = *it->second;
    try {
        fs.read(buffer, static_cast<std::streamsize>(size));
        return static_cast<uint32_t>(fs.gcount());
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return cp::STREAM_ERROR;
    }
}

uint32_t PYXStreamInterface::write(uint32_t id, const char* buffer, uint32_t size)
{
    auto it = m_streams.find(id);
    if (it == m_streams.end() || size > kMaxBlock || !it->second->is_open())
        return cp::STREAM_ERROR;
    std::fstream& fs = *it->second;
    try {
        const std::streamoff before = fs.tellp();
        fs.write(buffer, static_cast<std::streamsize>(size));
        // The bytes go to the file before they are counted. Measured in the
        // stream's buffer, as the position alone would be, a block that a
        // full disk refuses later (at the flush of close, whose failure
        // nobody sees) counts as written and the save reports success.
        fs.flush();
        const std::streamoff after = fs.tellp();
        if (before < 0 || after <= before)
            return 0;
        const std::streamoff n = after - before;
        return n > static_cast<std::streamoff>(size) ? size : static_cast<uint32_t>(n);
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return cp::STREAM_ERROR;
    }
}

} // namespace pyx
