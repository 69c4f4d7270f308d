// A checkpoint object for tests: its state is one text per stream name,
// saved and restored as the streams' whole content.
#pragma once

#include "foundation/checkpoint/CheckpointInterface.h"
#include "foundation/checkpoint/StreamFiles.h"

#include <cstring>
#include <map>
#include <sstream>
#include <string>

namespace pyxtest {

class TextCheckpoint : public cp::CheckpointInterface {
public:
    mdlapi::CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override
    {
        return name && std::strcmp(name, IFNAME()) == 0 ? this : nullptr;
    }
    bool save(cp::StreamInterface* streams) override
    {
        for (const auto& [name, text] : state) {
            std::ostringstream out;
            out << text;
            if (!cp::writeStreamFile(streams, name.c_str(), out))
                return false;
        }
        return true;
    }
    // Every stream of state is read; nothing changes unless all are.
    bool restore(cp::StreamInterface* streams) override
    {
        std::map<std::string, std::string> read;
        for (const auto& [name, text] : state) {
            std::istringstream in;
            if (!cp::readStreamFile(streams, name.c_str(), in))
                return false;
            read[name] = in.str();
        }
        state = read;
        return true;
    }
    std::map<std::string, std::string> state;
};

} // namespace pyxtest
