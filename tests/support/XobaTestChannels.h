// Channels of the remote XOBA transport for in-process tests: one that
// records what is sent on it, and one whose sends wait at a gate that the
// test opens, so that a test can hold a sender in the middle of a fan-out.
#pragma once

#include "debug/xoba/remote/IPCReceiver.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace pyxtest {

class RecordedChannel : public mdlapi::IChannel {
public:
    uint32_t getProtocolVersion() override { return version; }
    void setProtocolVersion(uint32_t v) override { version = v; }
    void* getConnection() override { return nullptr; }
    bool send(uint32_t size, const void* data) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto* b = static_cast<const uint8_t*>(data);
        frames.emplace_back(b, b + size);
        return true;
    }
    bool sendData(uint32_t size, const void* data) override { return send(size, data); }
    bool isConnected() override { return true; }
    void disconnect() override { disconnected = true; }
    size_t frameCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }

    uint32_t version = 0;
    bool disconnected = false;
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> frames;
};

// Once armed, every send waits until open().
class GatedChannel : public RecordedChannel {
public:
    bool send(uint32_t size, const void* data) override
    {
        {
            std::unique_lock<std::mutex> lock(gateMutex);
            if (armed) {
                ++waiting;
                gateCond.notify_all();
                gateCond.wait(lock, [this] { return opened; });
            }
        }
        return RecordedChannel::send(size, data);
    }
    void arm()
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        armed = true;
    }
    // Waits until n sends have reached the gate.
    void awaitSenders(int n)
    {
        std::unique_lock<std::mutex> lock(gateMutex);
        gateCond.wait(lock, [&] { return waiting >= n; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        opened = true;
        gateCond.notify_all();
    }

private:
    std::mutex gateMutex;
    std::condition_variable gateCond;
    int waiting = 0;
    bool armed = false;
    bool opened = false;
};

} // namespace pyxtest
