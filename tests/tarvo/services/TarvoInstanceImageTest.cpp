// The image services behind a small owner: raw arguments, the raw write's
// packing and failures, the loader delegates, the pull in chunks with its
// final end call, and the client's file tags. Files are made at test time.
#include "ServicesTestSupport.h"

#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/services/TarvoExecutionServiceGetters.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace servicetest;
using N = U64JsonMemberName;

namespace {

std::string writeFile(const std::string& name, const std::vector<uint8_t>& bytes)
{
    const std::string path = ::testing::TempDir() + "image_test_" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        if (!bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

// The JSON text of a ByteArray, in the text bridge's form.
std::string bytesJson(const std::vector<uint8_t>& bytes)
{
    std::string s = R"({"__u8a":[)" + std::to_string(u64json::kByteArray + bytes.size());
    for (size_t i = 0; i < bytes.size(); i += 8) {
        uint64_t w = 0;
        for (size_t j = i; j < bytes.size() && j < i + 8; ++j)
            w |= uint64_t{bytes[j]} << (8 * (j - i));
        s += "," + std::to_string(w);
    }
    return s + "]}";
}

std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
}

// memory_write as the instance's memory service would answer it, and the
// image loader of the owner.
struct ImageOwner {
    std::vector<std::string> writes;
    std::vector<uint64_t> lastWords;
    std::vector<uint64_t> failed; // the error list to answer with
    TarvoErrorCode loaderCode = E_ok;
    std::vector<std::string> loads;

    void write(TarvoReceivedRequest& request)
    {
        uint64_t space = 0, address = 0, width = 0, count = 0;
        tarvo::impl::readMandatoryU64Argument(request, N::make("spaceId"), space);
        tarvo::impl::readMandatoryU64Argument(request, N::make("address"), address);
        tarvo::impl::readMandatoryU64Argument(request, N::make("byteWidth"), width);
        tarvo::impl::readMandatoryU64Argument(request, N::make("count"), count);
        tarvo_seek_argument(request, N::make("data")).readU64Array(lastWords);
        writes.push_back(std::to_string(space) + ":" + std::to_string(address) + "+" + std::to_string(count) + "x" +
                         std::to_string(width));
        TarvoU64JsonWriter& w = request.beginResponse();
        {
            auto o = w.beginObject();
            if (!failed.empty()) {
                w.putMemberName(N::make("error"));
                w.putU64Array(failed.data(), failed.size());
                o.countMember();
            }
        }
        request.finishResponse();
        instance->functionDecoder.sendResponse(request, request.response.begin);
    }
    static TarvoErrorCode loadFile(void* o, const std::string& path)
    {
        static_cast<ImageOwner*>(o)->loads.push_back("file " + path);
        return static_cast<ImageOwner*>(o)->loaderCode;
    }
    static TarvoErrorCode loadData(void* o, const std::vector<uint8_t>& data)
    {
        static_cast<ImageOwner*>(o)->loads.push_back("data " + std::to_string(data.size()));
        return static_cast<ImageOwner*>(o)->loaderCode;
    }
    TarvoInstance* instance = nullptr;
};

// The client's image_loadDataRead: logs each call and passes it to the
// callback service, or answers with one byte more than asked.
struct PullingClient {
    explicit PullingClient(TarvoInstance& client) : callback(nullptr)
    {
        callback.instance = &client;
        client.functionDecoder.registerFunction(this, "image_loadDataRead", &PullingClient::read, "{}", "Client");
    }
    void read(TarvoReceivedRequest& request)
    {
        uint64_t position = 0, size = 0;
        bool end = false;
        tarvo::impl::readMandatoryU64Argument(request, N::make("position"), position);
        tarvo::impl::readMandatoryU64Argument(request, N::make("size"), size);
        tarvo::impl::readOptionalBoolArgument(request, N::make("end"), end);
        calls.push_back(std::to_string(position) + "+" + std::to_string(size) + (end ? " end" : ""));
        if (!oversize || end) {
            callback.impl_image_loadDataRead(request);
            return;
        }
        const std::vector<uint8_t> bytes(size + 1, 0);
        TarvoU64JsonWriter& w = request.beginResponse();
        {
            auto o = w.beginObject();
            w.putMemberName(N::make("data"));
            w.putByteArray(bytes.data(), bytes.size());
            o.countMember();
        }
        request.finishResponse();
        callback.instance->functionDecoder.sendResponse(request, request.response.begin);
    }
    TarvoInstanceImage_Callback callback;
    std::vector<std::string> calls;
    bool oversize = false;
};

struct ImageFixture : ::testing::Test {
    ImageFixture() : image(getImageService(h.server->getBuilder())), client(*h.client)
    {
        owner.instance = h.server.get();
        h.server->functionDecoder.registerFunction(&owner, "memory_write", &ImageOwner::write, "{}", "Owner");
    }
    std::string list() { return h("image_getMetaInfoList").str(); }
    std::string meta(const std::string& path, bool instanceSide, const std::string& raw = "")
    {
        return R"({"path":")" + path + R"(","instanceSideFile":)" + (instanceSide ? "true" : "false") +
            R"(,"instId":)" + std::to_string(h.client->getInstId()) + raw + "}";
    }

    Harness h;
    TarvoInstanceImage& image;
    ImageOwner owner;
    PullingClient client;
};

} // namespace

TEST_F(ImageFixture, RawArgumentsComeInPairsAndAPullReadsThemAfterThePull)
{
    const std::string path = writeFile("pair", pattern(40));
    const int64_t tag = client.callback.openImage(path);
    ASSERT_EQ(tag, 0);
    const std::string both = "E_missing_mandatory_argument Both rawAddr and rawSpaceId must be specified";
    const std::string calls[] = {
        R"({"path":")" + path + R"(","rawAddr":16})",
    };
    EXPECT_EQ(h("image_loadFile", calls[0]).str(), both);
    EXPECT_EQ(h("image_loadData", R"({"data":)" + bytesJson({65, 66, 67}) + R"(,"rawSpaceId":0})").str(), both);
    EXPECT_TRUE(client.calls.empty());
    // The pull comes first; its raw arguments are read once the image is in.
    EXPECT_EQ(h("image_loadDataPull", R"({"tag":0,"rawAddr":4})").str(), both);
    const std::string c = std::to_string(TarvoInstanceImage::kChunkBytes);
    EXPECT_EQ(client.calls, (std::vector<std::string>{"0+" + c, "0+0 end"}));
    EXPECT_TRUE(owner.writes.empty());
    EXPECT_EQ(list(), "ok []");
    EXPECT_EQ(h("image_loadData", R"({"rawAddr":4,"rawSpaceId":0})").code, E_missing_mandatory_argument);
}

TEST_F(ImageFixture, RawWritesPackBytesAndAreListedOnlyWhenTheySucceed)
{
    // Nine bytes: two words, byte 8 alone in the lowest bits of the second.
    EXPECT_EQ(h("image_loadData",
                R"({"data":)" + bytesJson({1, 2, 3, 4, 5, 6, 7, 8, 9}) + R"(,"rawAddr":256,"rawSpaceId":2})")
                  .str(),
              "ok null");
    ASSERT_EQ(owner.writes, (std::vector<std::string>{"2:256+9x1"}));
    EXPECT_EQ(owner.lastWords, (std::vector<uint64_t>{0x0807060504030201u, 0x09u}));
    EXPECT_EQ(list(), "ok [" + meta("", false, R"(,"rawAddr":256,"rawSpaceId":2)") + "]");

    // Failed bytes: the first one's code, and nothing listed.
    owner.failed = {0x100, E_error_memory_abort, 0x101, E_address_out_of_range};
    const std::string path = writeFile("raw", pattern(3));
    EXPECT_EQ(h("image_loadFile", R"({"path":")" + path + R"(","rawAddr":256,"rawSpaceId":2})").str(),
              "E_error_memory_abort Failed to write all the data in memory");
    EXPECT_EQ(owner.lastWords, (std::vector<uint64_t>{0x110a03u}));
    EXPECT_EQ(list(), "ok [" + meta("", false, R"(,"rawAddr":256,"rawSpaceId":2)") + "]");
    owner.failed.clear();

    // An empty file writes nothing and is listed.
    const std::string empty = writeFile("empty", {});
    EXPECT_EQ(h("image_loadFile", R"({"path":")" + empty + R"(","rawAddr":0,"rawSpaceId":0})").str(), "ok null");
    EXPECT_EQ(owner.writes.size(), 2u);
    EXPECT_EQ(h("image_loadFile", R"({"path":")" + empty + R"(.missing","rawAddr":0,"rawSpaceId":0})").str(),
              "E_error_opening_file Failed to read file '" + empty + ".missing'");
    EXPECT_EQ(h("image_clearMetaInfoList").str(), "ok null");
    EXPECT_EQ(list(), "ok []");
}

// A file beyond the raw-read bound is not read; the answer is a code that
// image_loadFile lists.
TEST_F(ImageFixture, ARawFileBeyondTheBoundIsAnIoError)
{
    const std::string path = writeFile("huge", {});
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(TarvoInstanceImage::kMaxImageBytes + 1)), 0);
    EXPECT_EQ(h("image_loadFile", R"({"path":")" + path + R"(","rawAddr":0,"rawSpaceId":0})").str(),
              "E_io_error Failed to read file '" + path + "'");
    EXPECT_TRUE(owner.writes.empty());
    EXPECT_EQ(list(), "ok []");
}

TEST_F(ImageFixture, LoaderDelegates)
{
    EXPECT_EQ(h("image_loadFile", R"({"path":"a.elf"})").str(),
              "E_not_implemented Failed to load image from file 'a.elf'");
    image.setLoadImageFileDelegate(&owner, &ImageOwner::loadFile);
    image.setLoadImageDataDelegate(&owner, &ImageOwner::loadData);
    owner.loaderCode = E_unknown_image_format;
    EXPECT_EQ(h("image_loadFile", R"({"path":"a.elf"})").str(),
              "E_unknown_image_format Failed to load image from file 'a.elf'");
    EXPECT_EQ(list(), "ok []");
    owner.loaderCode = E_ok;
    EXPECT_EQ(h("image_loadFile", R"({"path":"a.elf"})").str(), "ok null");
    EXPECT_EQ(owner.loads, (std::vector<std::string>{"file a.elf", "file a.elf"}));
    EXPECT_EQ(list(), "ok [" + meta("a.elf", true) + "]");
}

TEST_F(ImageFixture, PullInChunksWithTheFinalEndCall)
{
    image.setLoadImageDataDelegate(&owner, &ImageOwner::loadData);
    const uint64_t chunk = TarvoInstanceImage::kChunkBytes;
    struct Case {
        const char* name;
        size_t bytes;
        std::vector<std::string> calls;
    };
    const std::string c = std::to_string(chunk);
    const Case cases[] = {
        {"empty", 0, {"0+" + c, "0+0 end"}},
        {"small", 1000, {"0+" + c, "0+0 end"}},
        {"exact", chunk, {"0+" + c, c + "+" + c, "0+0 end"}},
        {"more", chunk + 5, {"0+" + c, c + "+" + c, "0+0 end"}},
    };
    for (const Case& k : cases) {
        client.calls.clear();
        owner.loads.clear();
        const int64_t tag = client.callback.openImage(writeFile(k.name, pattern(k.bytes)));
        ASSERT_GE(tag, 0);
        EXPECT_EQ(h("image_loadDataPull", R"({"path":"client.bin","tag":)" + std::to_string(tag) + "}").str(),
                  "ok null")
            << k.name;
        EXPECT_EQ(client.calls, k.calls) << k.name;
        EXPECT_EQ(owner.loads, (std::vector<std::string>{"data " + std::to_string(k.bytes)})) << k.name;
        // The end call closed the file.
        EXPECT_EQ(client.callback.openFiles[static_cast<size_t>(tag)], nullptr) << k.name;
    }

    // A raw pull lands where it is asked.
    const int64_t raw = client.callback.openImage(writeFile("rawpull", pattern(9)));
    EXPECT_EQ(h("image_loadDataPull", R"({"tag":)" + std::to_string(raw) + R"(,"rawAddr":64,"rawSpaceId":1})").str(),
              "ok null");
    EXPECT_EQ(owner.writes.back(), "1:64+9x1");

    // A tag never handed out fails the first read; a failed pull makes no end call.
    client.calls.clear();
    EXPECT_EQ(h("image_loadDataPull", R"({"tag":77})").str(), "E_io_error Failed to pull data from the caller");
    EXPECT_EQ(client.calls, (std::vector<std::string>{"0+" + c}));

    // A chunk longer than asked ends the pull.
    client.oversize = true;
    client.calls.clear();
    owner.loads.clear();
    const int64_t tag = client.callback.openImage(writeFile("over", pattern(10)));
    EXPECT_EQ(h("image_loadDataPull", R"({"tag":)" + std::to_string(tag) + "}").str(),
              "E_operation_interrupted Failed to pull data from the caller");
    EXPECT_EQ(client.calls, (std::vector<std::string>{"0+" + c}));
    EXPECT_TRUE(owner.loads.empty());
}

TEST(ImageCallback, TagsAndReads)
{
    Harness h;
    TarvoInstanceImage_Callback& cb = getImageCallbackService(h.server->getBuilder());
    EXPECT_EQ(cb.openImage(::testing::TempDir() + "image_test_none/missing"), -1);
    const int64_t tag = cb.openImage(writeFile("cb", pattern(10)));
    EXPECT_EQ(tag, 0);
    EXPECT_EQ(cb.openImage(writeFile("cb2", pattern(1))), 1);
    const auto read = [&](const std::string& params) { return h("image_loadDataRead", params).str(); };
    EXPECT_EQ(read(R"({"tag":0,"position":8,"size":100})"), "ok {\"data\":" + bytesJson({59, 66}) + "}");
    EXPECT_EQ(read(R"({"tag":0,"position":50,"size":4})"), "ok {\"data\":" + bytesJson({}) + "}");
    EXPECT_EQ(read(R"({"tag":2,"position":0,"size":4})"), "E_io_error Failed to read data");
    EXPECT_EQ(read(R"({"tag":0,"position":0,"size":1,"end":"yes"})").substr(0, 24), "E_argument_type_mismatch");
    EXPECT_EQ(read(R"({"tag":0,"position":0,"size":0,"end":true})"), "ok {\"data\":" + bytesJson({}) + "}");
    EXPECT_EQ(read(R"({"tag":0,"position":0,"size":4})"), "E_io_error Failed to read data");
    EXPECT_EQ(cb.openImage(writeFile("cb3", pattern(1))), 2);
}
