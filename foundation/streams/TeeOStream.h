// An output stream that copies everything written to a list of other
// streams, in list order. Not locked: one thread at a time.
#pragma once

#include "interfaces/Export.h"

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <vector>

namespace vq {

class PYX_EXPORT teestreambuf : public std::streambuf {
public:
    // bufferSize 0: every byte is passed on at once. first (may be null) is
    // the first target; the owner appends more to streams. Targets are not
    // owned and must outlive the buffer's use.
    teestreambuf(size_t bufferSize, std::ostream* first);
    // Drops what is still buffered; the targets are not touched.
    ~teestreambuf() override;

    std::vector<std::ostream*> streams;

protected:
    int overflow(int c) override;
    int sync() override;

private:
    std::vector<char> m_buffer;
};

class PYX_EXPORT teeostream : public teestreambuf, public std::ostream {
public:
    teeostream(size_t bufferSize, std::ostream* first);
    ~teeostream() override;
};

} // namespace vq
