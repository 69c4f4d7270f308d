// Checkpoint streams as plain files: directory + "/" + prefix + "-" + name.
#pragma once

#include "foundation/checkpoint/StreamInterface.h"
#include "foundation/registry/CAInterfaceRegistry.h"
#include "interfaces/Export.h"

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace pyx {

class PYX_EXPORT PYXStreamInterface : public cp::StreamInterface {
public:
    // Answers "mdlapi.CAInterface", "mdlapi.CAInterfaceRegistry" and
    // "StreamInterface0" (all revision 0). A prefix that holds "/" or NUL or
    // is made only of dots, or an empty directory, would place files
    // elsewhere: every open then fails.
    PYXStreamInterface(const std::string& directory, const std::string& prefix);
    // Closes what is still open, in ascending id order.
    ~PYXStreamInterface() override;

    PYXStreamInterface(const PYXStreamInterface&) = delete;
    PYXStreamInterface& operator=(const PYXStreamInterface&) = delete;

    mdlapi::CAInterface* ObtainInterface(const char* name, uint32_t min_rev, uint32_t* actual_rev) override;
    // name: only a-z, 0-9, "_" and ".". Ids count up from 0 and are never
    // reused; a file that failed to open still takes an id.
    uint32_t open(const char* name, uint32_t mode) override;
    void close(uint32_t id) override;
    // size above 0x7FFFFFFE is refused, not cut.
    uint32_t read(uint32_t id, char* buffer, uint32_t size) override;
    // Counts only bytes handed to the file: 0 when the file refused them
    // (a full disk).
    uint32_t write(uint32_t id, const char* buffer, uint32_t size) override;

    static constexpr uint32_t kMaxBlock = 0x7FFFFFFEu;

private:
    std::string m_directory;
    std::string m_prefix;
    std::map<uint32_t, std::unique_ptr<std::fstream>> m_streams;
    uint32_t m_nextId = 0;
    mdlapi::CAInterfaceRegistry m_registry;
};

} // namespace pyx
