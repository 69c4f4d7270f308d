// A TarvoJson client of the sample platform's Tarvo TCP server for the
// benchmarks on the real kernel: registers, finds the core, calls and stops
// the simulation; requests of the server met meanwhile are answered null.
#pragma once

#include "bench/tarvo_bench_wire.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>

namespace pyxbench {

// The id of a request of the server, or empty when the message is an answer.
inline std::string requestId(const std::string& message)
{
    if (message.find("\"method\":") == std::string::npos)
        return {};
    const size_t at = message.rfind("\"id\":");
    if (at == std::string::npos)
        return {};
    return message.substr(at + 5, message.find_first_of(",}", at) - at - 5);
}

struct ToyTarvoClient {
    int fd = -1;
    std::string buffer;
    uint64_t me = 0;
    uint64_t seq = 0;
    uint64_t core = 0;
    uint64_t answered = 0; // requests of the server answered inside call()

    bool answer(const std::string& id)
    {
        return sendAll(fd, jsonFrame(R"({"jsonrpc":"2.0","result":null,"id":)" + id + "}"));
    }

    // The answer to one request; a synchronous stream never holds the
    // simulation while this client waits.
    bool call(uint64_t inst, const std::string& method, const std::string& params, std::string& reply)
    {
        const uint64_t id = (me << 32) | ++seq;
        const std::string tag = "\"id\":" + std::to_string(id);
        if (!sendAll(fd, jsonFrame(R"({"jsonrpc":"2.0","method":")" + method + R"(","params":{"instId":)" +
                                   std::to_string(inst) + params + "},\"id\":" + std::to_string(id) + "}")))
            return false;
        for (;;) {
            if (!nextMessage(fd, buffer, reply))
                return false;
            const std::string theirs = requestId(reply);
            if (!theirs.empty()) {
                if (!answer(theirs))
                    return false;
                ++answered;
                continue;
            }
            const size_t at = reply.find(tag);
            const char next = at == std::string::npos ? 0 : reply[at + tag.size()];
            if (at != std::string::npos && (next < '0' || next > '9'))
                return reply.find("\"error\"") == std::string::npos;
        }
    }

    static uint64_t number(const std::string& reply, const char* name)
    {
        const size_t at = reply.find(std::string("\"") + name + "\":");
        return at == std::string::npos ? 0 : std::strtoull(reply.c_str() + at + std::strlen(name) + 3, nullptr, 10);
    }

    bool open(uint16_t port, const std::string& name)
    {
        fd = connectTo(port);
        if (fd < 0)
            return false;
        // No read or write waits for ever: a lost answer ends the run.
        const timeval limit{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (!sendAll(fd, "CONNECT / TarvoRpc/1.0\r\nSupported-Formats: TarvoJson\r\n\r\n"))
            return false;
        while (buffer.find("\r\n\r\n") == std::string::npos)
            if (!fill(fd, buffer, buffer.size() + 1))
                return false;
        buffer.erase(0, buffer.find("\r\n\r\n") + 4);
        std::string reply;
        if (!call(0, "instanceRegistry_registerInstance", R"(,"instName":")" + name + "\"", reply))
            return false;
        me = number(reply, "instId");
        for (int i = 0; i < 600 && core == 0; ++i) {
            if (call(0, "instanceRegistry_getInstanceInfoByName", R"(,"instName":"component.top.core0")", reply))
                core = number(reply, "instId");
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return core != 0;
    }

    // A stop asked for while the kernel cannot pause yet does nothing: ask
    // again until simulation time is seen stopped, a bounded number of times.
    bool stop()
    {
        std::string reply;
        for (int i = 0; i < 400; ++i) {
            if (i % 20 == 0 && !call(0, "simulationTime_stop", "", reply))
                return false;
            if (call(0, "simulationTime_get", "", reply) && reply.find("\"running\":false") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

} // namespace pyxbench
