// The image services. Raw images go through the instance's own memory_write,
// so the memory service's checks apply; a raw load is listed only when its
// write succeeded. Pulled and raw-read images are bounded in size.
#include "tarvo/services/TarvoInstanceImage.h"

#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/protocol/TarvoCallContext.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/records/TarvoMemberReaders.h"

#include <algorithm>
#include <climits>

namespace tarvo::r0main {

namespace {

using N = U64JsonMemberName;
constexpr N kPath = N::make("path");
constexpr N kRawAddr = N::make("rawAddr");
constexpr N kRawSpaceId = N::make("rawSpaceId");
constexpr N kData = N::make("data");
constexpr N kTag = N::make("tag");
constexpr N kPosition = N::make("position");
constexpr N kSize = N::make("size");
constexpr N kEnd = N::make("end");
constexpr N kInstId = N::make("instId");
constexpr N kSpaceId = N::make("spaceId");
constexpr N kAddress = N::make("address");
constexpr N kByteWidth = N::make("byteWidth");
constexpr N kCount = N::make("count");
constexpr N kError = N::make("error");
constexpr N kInstanceSideFile = N::make("instanceSideFile");
constexpr uint64_t kNone = ~uint64_t{0};

const char* const kInstIdArg =
    R"("instId":{"description":"Opaque number uniquely identifying the instance.","type":"NumberU64"})";
const char* const kRawArgs =
    R"(,"rawAddr":{"description":"Load the content unchanged, as one chunk, to this address.",)"
    R"("type":"NumberU64","optional":true},)"
    R"("rawSpaceId":{"description":"Memory space of rawAddr; given exactly when rawAddr is.",)"
    R"("type":"NumberU64","optional":true})";

std::string info(const char* description, const std::string& args, const char* errors, const char* retvalType)
{
    return std::string(R"({"description":")") + description + R"(","args":{)" + kInstIdArg + args + R"(},"errors":[)" +
        errors + R"(],"retval":{"description":"See description.","type":")" + retvalType + R"("}})";
}

uint64_t callerOf(const TarvoReceivedRequest& request) { return request.requestId() >> 32; }

// The whole file, bounded; E_ok or the failure code. A file larger than
// kMaxImageBytes is not read into memory and is
// answered with E_io_error, a code of image_loadFile's list.
TarvoErrorCode readWholeFile(const std::string& path, std::vector<uint8_t>& out)
{
    out.clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return E_error_opening_file;
    TarvoErrorCode code = E_ok;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        size = std::ftell(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0)
        code = E_io_error;
    else if (static_cast<uint64_t>(size) > TarvoInstanceImage::kMaxImageBytes)
        code = E_io_error; // not read: a code of the function's list
    else if (size > 0) {
        out.resize(static_cast<size_t>(size));
        if (std::fread(out.data(), 1, out.size(), f) != out.size()) {
            out.clear();
            code = E_io_error;
        }
    }
    std::fclose(f);
    return code;
}

} // namespace

TarvoInstanceImage::TarvoInstanceImage(TarvoInstance* inst)
{
    if (inst)
        attachTo(inst);
}

void TarvoInstanceImage::attachTo(TarvoInstance* inst)
{
    instance = inst;
    const char* const typeName = "TarvoInstanceImage";
    auto& d = inst->functionDecoder;
    d.registerFunction(
        this, "image_loadFile", &TarvoInstanceImage::impl_image_loadFile,
        info("Loads an image from a file on the host that runs the target; the format is recognised from the "
             "content. Loading may change target state such as the PC or the symbol table; the property "
             "loadfileExtension hints at the supported extensions.",
             std::string(R"(,"path":{"description":"Path on the target's host.","type":"String"})") + kRawArgs,
             R"("E_unknown_instance_id","E_unknown_image_format","E_image_format_error","E_error_opening_file",)"
             R"("E_io_error","E_unknown_memory_space_id")",
             "Null"),
        typeName);
    d.registerFunction(
        this, "image_loadData", &TarvoInstanceImage::impl_image_loadData,
        info("Loads an image whose contents come with the call; several images take several calls.",
             std::string(R"(,"data":{"description":"The image contents.","type":"ByteArray"},)"
                         R"("path":{"description":"Client-side file name, a hint only.","type":"String",)"
                         R"("optional":true})") +
                 kRawArgs,
             R"("E_unknown_instance_id","E_unknown_image_format","E_image_format_error",)"
             R"("E_unsupported_argument_name")",
             "Null"),
        typeName);
    d.registerFunction(this, "image_getMetaInfoList", &TarvoInstanceImage::impl_image_getMetaInfoList,
                       info("Lists the images loaded since the list was last cleared.", "",
                            R"("E_unknown_instance_id")", "ImageMetaInfo[]"),
                       typeName);
    d.registerFunction(this, "image_clearMetaInfoList", &TarvoInstanceImage::impl_image_clearMetaInfoList,
                       info("Clears the list of loaded images.", "", R"("E_unknown_instance_id")", "Null"), typeName);
    d.registerFunction(
        this, "image_loadDataPull", &TarvoInstanceImage::impl_image_loadDataPull,
        info("Loads an image that the target pulls from the caller with image_loadDataRead callbacks.",
             std::string(R"(,"tag":{"description":"Opaque value handed back in every callback.","type":"NumberU64"},)"
                         R"("path":{"description":"Client-side file name, a hint only.","type":"String",)"
                         R"("optional":true})") +
                 kRawArgs,
             R"("E_unknown_instance_id","E_unknown_image_format","E_image_format_error",)"
             R"("E_unsupported_argument_name","E_operation_interrupted")",
             "Null"),
        typeName);
}

TarvoInstanceImage::RawTarget TarvoInstanceImage::readRawTarget(TarvoReceivedRequest& request)
{
    RawTarget t;
    const bool hasAddr = tarvo_read_optional_argument(request, kRawAddr, t.addr);
    const bool hasSpace = tarvo_read_optional_argument(request, kRawSpaceId, t.spaceId);
    if (hasAddr != hasSpace)
        services::fail(E_missing_mandatory_argument, "Both rawAddr and rawSpaceId must be specified");
    t.raw = hasAddr;
    return t;
}

void TarvoInstanceImage::rawWrite(const RawTarget& target, const std::vector<uint8_t>& bytes)
{
    if (bytes.empty())
        return;
    std::vector<uint64_t> words((bytes.size() + 7) / 8, 0);
    for (size_t i = 0; i < bytes.size(); ++i)
        words[i / 8] |= uint64_t{bytes[i]} << (8 * (i % 8));
    TarvoCallRequest write;
    write.beginRequest("memory_write", instance->getInstId());
    {
        auto p = write.params();
        p.member(kInstId, instance->getInstId());
        p.member(kSpaceId, target.spaceId);
        p.member(kAddress, target.addr);
        p.member(kByteWidth, uint64_t{1});
        p.member(kCount, static_cast<uint64_t>(bytes.size()));
        p.writer->putMemberName(kData);
        p.writer->putU64Array(words.data(), words.size());
        p.countMember();
    }
    // In the request now: not held a second time while it is served.
    std::vector<uint64_t>().swap(words);
    TarvoErrorCode code = E_ok;
    try {
        if (!instance->callContext.callFunction(write, false))
            code = write.errorCode;
    } catch (const TarvoErrorException& e) {
        code = e.errorCode;
    }
    if (code != E_ok)
        services::fail(code, "Failed to write memory");
    std::vector<uint64_t> errors;
    try {
        TarvoU64JsonReader reader(write.resultBegin, write.resultEnd);
        ObjectReader result;
        reader.openObject(result);
        tarvo_read_member(result, kError, errors);
    } catch (const TarvoErrorException&) {
        // No error list (or a Null result): everything was written.
    }
    if (errors.size() >= 2)
        services::fail(static_cast<TarvoErrorCode>(static_cast<int32_t>(errors[1])),
                       "Failed to write all the data in memory");
}

void TarvoInstanceImage::impl_image_loadFile(TarvoReceivedRequest& request)
{
    std::string path;
    tarvo::impl::readMandatoryStringArgument(request, kPath, path);
    const RawTarget target = readRawTarget(request);
    if (target.raw) {
        std::vector<uint8_t> bytes;
        services::check(readWholeFile(path, bytes), ("Failed to read file '" + path + "'").c_str());
        // Listed whatever the write's outcome, a failed raw load would show in
        // the list of loaded images as loaded though its bytes are not in
        // memory. rawWrite leaves by its error answer, so only a written image
        // is listed, as a failed delegate load is not listed either.
        rawWrite(target, bytes);
        addMetaInfo({path, true, callerOf(request), target.addr, target.spaceId});
    } else {
        services::check(loadFileDelegate(path), ("Failed to load image from file '" + path + "'").c_str());
        addMetaInfo({path, true, callerOf(request), kNone, kNone});
    }
    services::sendNull(*instance, request);
}

void TarvoInstanceImage::loadFromData(TarvoReceivedRequest& request, const std::string& path, const RawTarget& target,
                                      const std::vector<uint8_t>& bytes)
{
    if (target.raw) {
        // Listed only once written, as in impl_image_loadFile.
        rawWrite(target, bytes);
        addMetaInfo({path, false, callerOf(request), target.addr, target.spaceId});
    } else {
        services::check(loadDataDelegate(bytes), "Failed to load image from data");
        addMetaInfo({path, false, callerOf(request), kNone, kNone});
    }
    services::sendNull(*instance, request);
}

void TarvoInstanceImage::impl_image_loadData(TarvoReceivedRequest& request)
{
    std::vector<uint8_t> bytes;
    tarvo_with_argument_rule(kData, [&] { tarvo_seek_argument(request, kData).readByteArray(bytes); });
    std::string path;
    readOptionalStringArgument(request, kPath, path);
    loadFromData(request, path, readRawTarget(request), bytes);
}

void TarvoInstanceImage::addMetaInfo(ImageMetaInfo info)
{
    std::lock_guard<std::mutex> lock(metaInfoLock);
    metaInfoList.push_back(std::move(info));
}

void TarvoInstanceImage::impl_image_loadDataPull(TarvoReceivedRequest& request)
{
    if (redispatchOffDeliveringThread(callWorker, instance->functionDecoder, request))
        return;
    uint64_t tag = 0;
    tarvo::impl::readMandatoryU64Argument(request, kTag, tag);
    std::vector<uint8_t> bytes;
    services::check(pull(callerOf(request), tag, bytes), "Failed to pull data from the caller");
    // Read only now, so a raw-argument error shows after the whole image came.
    std::string path;
    readOptionalStringArgument(request, kPath, path);
    const RawTarget target = readRawTarget(request);
    loadFromData(request, path, target, bytes);
}

TarvoErrorCode TarvoInstanceImage::pull(uint64_t callerId, uint64_t tag, std::vector<uint8_t>& out)
{
    const auto read = [&](uint64_t position, uint64_t size, bool end, std::vector<uint8_t>* data) {
        TarvoCallRequest call;
        call.beginRequest("image_loadDataRead", callerId);
        {
            auto p = call.params();
            p.member(kInstId, callerId);
            p.member(kTag, tag);
            p.member(kPosition, position);
            p.member(kSize, size);
            if (end)
                p.member(kEnd, true);
        }
        try {
            if (!instance->callContext.callFunction(call, false))
                return call.errorCode;
            if (data) {
                TarvoU64JsonReader reader(call.resultBegin, call.resultEnd);
                ObjectReader result;
                reader.openObject(result);
                if (reader.seekMember(result, kData))
                    reader.readByteArray(*data);
            }
        } catch (const TarvoErrorException& e) {
            return e.errorCode;
        }
        return E_ok;
    };
    out.clear();
    TarvoErrorCode code = E_ok;
    for (uint64_t position = 0;; position += kChunkBytes) {
        std::vector<uint8_t> chunk;
        code = read(position, kChunkBytes, false, &chunk);
        if (code != E_ok)
            break;
        if (chunk.size() > kChunkBytes || out.size() + chunk.size() > kMaxImageBytes) {
            code = E_operation_interrupted;
            break;
        }
        out.insert(out.end(), chunk.begin(), chunk.end());
        if (chunk.size() < kChunkBytes)
            break;
    }
    // The end call follows the last, short chunk only; a pull that failed in
    // the middle leaves the caller's file open.
    if (code == E_ok)
        code = read(0, 0, true, nullptr);
    if (code != E_ok)
        out.clear();
    return code;
}

void TarvoInstanceImage::impl_image_getMetaInfoList(TarvoReceivedRequest& request)
{
    TarvoU64JsonWriter& w = request.beginResponse();
    {
        auto array = w.beginArray();
        std::lock_guard<std::mutex> lock(metaInfoLock);
        for (const ImageMetaInfo& m : metaInfoList) {
            auto o = w.beginObject();
            o.member(kPath, m.path);
            o.member(kInstanceSideFile, m.instanceSideFile);
            o.member(kInstId, m.instId);
            if (m.rawAddr != kNone)
                o.member(kRawAddr, m.rawAddr);
            if (m.rawSpaceId != kNone)
                o.member(kRawSpaceId, m.rawSpaceId);
            o.end();
            array.element();
        }
    }
    services::sendResult(*instance, request);
}

void TarvoInstanceImage::impl_image_clearMetaInfoList(TarvoReceivedRequest& request)
{
    {
        std::lock_guard<std::mutex> lock(metaInfoLock);
        metaInfoList.clear();
    }
    services::sendNull(*instance, request);
}

// ---- the client side

TarvoInstanceImage_Callback::TarvoInstanceImage_Callback(TarvoInstance* inst)
{
    if (inst)
        attachTo(inst);
}

TarvoInstanceImage_Callback::~TarvoInstanceImage_Callback()
{
    for (std::FILE* f : openFiles)
        if (f)
            std::fclose(f);
}

void TarvoInstanceImage_Callback::attachTo(TarvoInstance* inst)
{
    instance = inst;
    inst->functionDecoder.registerFunction(
        this, "image_loadDataRead", &TarvoInstanceImage_Callback::impl_image_loadDataRead,
        info("Reads a chunk of the image opened under tag for image_loadDataPull; a position at or past the end "
             "yields no data; end true marks the last call for the tag.",
             R"(,"tag":{"description":"The tag given to image_loadDataPull.","type":"NumberU64"},)"
             R"("position":{"description":"Absolute byte position in the image.","type":"NumberU64"},)"
             R"("size":{"description":"Bytes to read, may be 0.","type":"NumberU64"},)"
             R"("end":{"description":"Last call for the tag.","type":"Boolean","optional":true})",
             R"("E_unknown_instance_id","E_io_error","E_operation_interrupted")", "ImageReadResult"),
        "TarvoInstanceImage_Callback");
}

int64_t TarvoInstanceImage_Callback::openImage(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return -1;
    openFiles.push_back(f);
    return static_cast<int64_t>(openFiles.size() - 1);
}

void TarvoInstanceImage_Callback::impl_image_loadDataRead(TarvoReceivedRequest& request)
{
    uint64_t tag = 0;
    uint64_t position = 0;
    uint64_t size = 0;
    bool end = false;
    tarvo::impl::readMandatoryU64Argument(request, kTag, tag);
    tarvo::impl::readMandatoryU64Argument(request, kPosition, position);
    tarvo::impl::readMandatoryU64Argument(request, kSize, size);
    tarvo::impl::readOptionalBoolArgument(request, kEnd, end);
    if (tag >= openFiles.size() || !openFiles[tag])
        services::fail(E_io_error, "Failed to read data");
    std::FILE* f = openFiles[tag];
    std::vector<uint8_t> bytes;
    TarvoErrorCode code = E_ok;
    if (size > 0) {
        if (position > static_cast<uint64_t>(LONG_MAX) || std::fseek(f, static_cast<long>(position), SEEK_SET) != 0) {
            code = E_io_error;
        } else {
            bytes.resize(static_cast<size_t>(std::min(size, kMaxReadBytes)));
            bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
        }
    }
    if (end) {
        std::fclose(f);
        openFiles[tag] = nullptr;
    }
    services::check(code, "Failed to read data");
    TarvoU64JsonWriter& w = request.beginResponse();
    {
        auto o = w.beginObject();
        w.putMemberName(kData);
        w.putByteArray(bytes.data(), bytes.size());
        o.countMember();
    }
    services::sendResult(*instance, request);
}

} // namespace tarvo::r0main
