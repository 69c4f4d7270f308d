// The Tarvo TCP benchmarks' set-up: a global instance with its TCP server and
// one client connection that has done the handshake and registered itself.
#pragma once

#include "bench/tarvo_bench_wire.h"
#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/records/TarvoMemberReaders.h"
#include "tarvo/tcp/TarvoTcpServer.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace pyxbench {

using namespace tarvo::r0main;
using namespace tarvo::impl;

// The server of a global instance and one registered client connection.
struct Setup {
    // format: the one Supported-Formats entry; spec: the server's connection specification.
    Setup(const char* format, const char* spec)
    {
        // Each early return below leaves ok false, so ok has to be tested before the connection or
        // me is used. The destructor still cleans up in that case.
        TarvoCallRequest start;
        start.beginRequest("tcpServer_start", 0);
        start.params().member(U64JsonMemberName::make("connectionSpec"), spec);
        if (!caller.callContext.callFunction(start, false, 30))
            return;
        fd = connectTo(getTcpServer(gi)->getPort());
        if (fd < 0)
            return;
        sendAll(fd, std::string("CONNECT / TarvoRpc/1.0\r\nSupported-Formats: ") + format + "\r\n\r\n");
        if (!fill(fd, buffer, 1))
            return;
        // Asking for one byte more than is held makes each round wait for new data. Bytes that
        // arrive after the blank line stay in buffer as the start of the first frame.
        while (buffer.find("\r\n\r\n") == std::string::npos)
            if (!fill(fd, buffer, buffer.size() + 1))
                return;
        buffer.erase(0, buffer.find("\r\n\r\n") + 4);
        const std::string reg = R"({"jsonrpc":"2.0","method":"instanceRegistry_registerInstance","params":)"
                                R"({"instId":0,"instName":"client.bench"},"id":1})";
        std::string reply;
        if (!sendAll(fd, jsonFrame(reg)) || !nextMessage(fd, buffer, reply))
            return;
        if (reply.compare(0, 13, "TarvoU64Json:") == 0) {
            // The 18 bytes are the 13-byte prefix, the 4-byte length and the closing newline: a
            // 58-byte reply holds (58 - 18) / 8 = 5 words. They are copied out because offset 17
            // need not be aligned for uint64_t.
            std::vector<uint64_t> w((reply.size() - 18) / 8);
            std::memcpy(w.data(), reply.data() + 17, w.size() * 8);
            // The object is read from word 4 on, so at least five words are needed.
            if (w.size() < 5 || w[3] != 0)
                return;
            TarvoU64JsonReader reader(w.data() + 4, w.data() + w.size());
            ObjectReader object;
            reader.openObject(object);
            tarvo_read_member(object, U64JsonMemberName::make("instId"), me);
        } else {
            const size_t at = reply.find("\"instId\":");
            if (at == std::string::npos)
                return;
            // 9 is the length of the searched text "instId": with its quotes and colon; stoull
            // stops at the first character after the digits.
            me = std::stoull(reply.substr(at + 9));
        }
        ok = true;
    }
    ~Setup()
    {
        if (fd >= 0)
            ::close(fd);
        deleteTcpServer(gi);
    }
    TarvoGlobalInstance gi;
    // Holds the address of gi, so it must be declared after it and is destroyed before it.
    TarvoInstance caller{&gi, "client.benchcaller", 0};
    int fd = -1;
    std::string buffer;
    uint64_t me = 0;
    bool ok = false;
};

} // namespace pyxbench
