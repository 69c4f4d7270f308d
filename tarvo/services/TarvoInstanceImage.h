// TarvoInstanceImage: the image_* functions that load application images into
// an instance, through the owner's format loader or raw through the
// instance's own memory_write; TarvoInstanceImage_Callback: the client side of
// image_loadDataPull, serving image_loadDataRead from files it opened.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/events/TarvoCallWorker.h"
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/services/TarvoServiceFrame.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace tarvo::r0main {

class TarvoInstance;

struct PYX_EXPORT ImageMetaInfo {
    std::string path;
    bool instanceSideFile = false;
    uint64_t instId = 0;
    // All ones for a load through the owner's loader.
    uint64_t rawAddr = ~uint64_t{0};
    uint64_t rawSpaceId = ~uint64_t{0};
};

class PYX_EXPORT TarvoInstanceImage {
public:
    using LoadFileDelegate = TarvoDelegate<const std::string&>;
    using LoadDataDelegate = TarvoDelegate<const std::vector<uint8_t>&>;

    static constexpr uint64_t kChunkBytes = 1048576;
    // A raw-read or pulled image above this ends the call.
    static constexpr uint64_t kMaxImageBytes = uint64_t{256} << 20;

    explicit TarvoInstanceImage(TarvoInstance* instance = nullptr);
    TarvoInstanceImage(const TarvoInstanceImage&) = delete;
    TarvoInstanceImage& operator=(const TarvoInstanceImage&) = delete;

    void attachTo(TarvoInstance* instance);
    void setLoadImageFileDelegate(void* object, LoadFileDelegate::Function function)
    {
        loadFileDelegate.set(object, function);
    }
    void setLoadImageDataDelegate(void* object, LoadDataDelegate::Function function)
    {
        loadDataDelegate.set(object, function);
    }

    void impl_image_loadFile(TarvoReceivedRequest& request);
    void impl_image_loadData(TarvoReceivedRequest& request);
    void impl_image_getMetaInfoList(TarvoReceivedRequest& request);
    void impl_image_clearMetaInfoList(TarvoReceivedRequest& request);
    void impl_image_loadDataPull(TarvoReceivedRequest& request);

    TarvoInstance* instance = nullptr;
    // Loads may finish on the call worker: taken around every use of the list.
    std::mutex metaInfoLock;
    std::vector<ImageMetaInfo> metaInfoList;
    LoadFileDelegate loadFileDelegate;
    LoadDataDelegate loadDataDelegate;

private:
    struct RawTarget {
        bool raw = false;
        uint64_t addr = ~uint64_t{0};
        uint64_t spaceId = ~uint64_t{0};
    };
    static RawTarget readRawTarget(TarvoReceivedRequest& request);
    // Writes the bytes or ends the call with the failure.
    void rawWrite(const RawTarget& target, const std::vector<uint8_t>& bytes);
    void loadFromData(TarvoReceivedRequest& request, const std::string& path, const RawTarget& target,
                      const std::vector<uint8_t>& bytes);
    // Pulls the image from the caller; the final end call is made whatever happened.
    TarvoErrorCode pull(uint64_t callerId, uint64_t tag, std::vector<uint8_t>& out);
    void addMetaInfo(ImageMetaInfo info);

    // A pull delivered on a transport's events thread runs here: the caller's
    // chunks arrive through that thread. Last, so it stops first.
    TarvoCallWorker callWorker;
};

class PYX_EXPORT TarvoInstanceImage_Callback {
public:
    // One image_loadDataRead reads at most this much, whatever it asks.
    static constexpr uint64_t kMaxReadBytes = uint64_t{16} << 20;

    explicit TarvoInstanceImage_Callback(TarvoInstance* instance = nullptr);
    TarvoInstanceImage_Callback(const TarvoInstanceImage_Callback&) = delete;
    TarvoInstanceImage_Callback& operator=(const TarvoInstanceImage_Callback&) = delete;
    ~TarvoInstanceImage_Callback();

    void attachTo(TarvoInstance* instance);
    // The new tag (0, 1, 2 ... never reused), or -1 when the file does not open.
    int64_t openImage(const std::string& path);

    void impl_image_loadDataRead(TarvoReceivedRequest& request);

    TarvoInstance* instance = nullptr;
    std::vector<std::FILE*> openFiles;
};

} // namespace tarvo::r0main
