// Loading a large ELF file: the ELF loader against reading the same file at
// file-read bandwidth and against `objcopy -O binary` of it. The goal is at
// least 0.7 of the bandwidth of reading into one reused buffer and faster than objcopy.
//
// The file is $PYX_ELF_BENCH_FILE, or else a static executable with 64 MiB
// of initialised data built here with gcc.
#include "BenchRatios.h"
#include "loader/core/ObjectLoader.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Keeps the image as the client would write it into target memory.
class ImageClient : public ObjectLoaderInterface {
public:
    bool putPacket(uint32_t, uint64_t address, const uint8_t* data, uint32_t length, uint32_t, uint32_t) override
    {
        if (keep) {
            if (address < base || address - base + length > image.size())
                image.resize(std::max<uint64_t>(image.size(), address - base + length));
            std::copy(data, data + length, image.begin() + static_cast<long>(address - base));
        }
        bytes += length;
        return true;
    }
    void putSymbol(uint32_t, const char*, uint64_t, uint64_t, uint32_t, uint32_t) override { ++symbols; }
    void putProgramExecutionStartAddress(uint64_t) override {}
    void putSourceReference(uint32_t, uint64_t, const char*, uint32_t) override {}
    void putSpecificObjectInfo(uint32_t, const char*, const char*, uint64_t, const void*) override {}

    bool keep = false;
    uint64_t base = 0;
    std::vector<uint8_t> image;
    uint64_t bytes = 0;
    uint64_t symbols = 0;
};

std::string benchDir()
{
    const std::string dir = std::filesystem::temp_directory_path() / "pyx_elf_bench";
    std::filesystem::create_directories(dir);
    return dir;
}

const std::string& inputFile()
{
    static const std::string file = [] {
        if (const char* given = std::getenv("PYX_ELF_BENCH_FILE"))
            return std::string(given);
        const std::string dir = benchDir();
        const std::string src = dir + "/big.c", out = dir + "/big.elf";
        std::ofstream(src) << "unsigned char big[64u << 20] = {1, 2, 3};\n"
                              "const char tail[] = \"end of the data\";\n"
                              "void _start(void) { for (;;) big[0] += tail[0]; }\n";
        const std::string cmd = "gcc -O1 -static -nostdlib -no-pie -o " + out + " " + src;
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "could not build %s\n", out.c_str());
        return out;
    }();
    return file;
}

std::vector<uint8_t> readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void loadInto(ImageClient& client)
{
    ObjectLoader loader(nullptr, &client);
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
    loader.loadFile(inputFile());
}

// The loader and objcopy must agree on the bytes before either is timed.
bool sameAnswer()
{
    const std::string flat = benchDir() + "/check.bin";
    if (std::system(("objcopy -O binary " + inputFile() + " " + flat).c_str()) != 0)
        return false;
    const std::vector<uint8_t> expected = readAll(flat);
    // The lowest loaded address is where objcopy's output starts.
    struct First : ImageClient {
        bool putPacket(uint32_t s, uint64_t a, const uint8_t* d, uint32_t l, uint32_t f, uint32_t t) override
        {
            if (a < low)
                low = a;
            return ImageClient::putPacket(s, a, d, l, f, t);
        }
        uint64_t low = ~0ull;
    } probe;
    loadInto(probe);
    ImageClient client;
    client.keep = true;
    client.base = probe.low;
    loadInto(client);
    // objcopy starts at the first section, the segments at the file headers;
    // both end with the last data byte.
    if (client.image.size() < expected.size())
        return false;
    return std::equal(expected.begin(), expected.end(), client.image.end() - static_cast<long>(expected.size()));
}

void BM_FileRead(benchmark::State& state)
{
    const std::string& file = inputFile();
    std::vector<uint8_t> buffer(1 << 20);
    uint64_t total = 0;
    for (auto _ : state) {
        std::FILE* f = std::fopen(file.c_str(), "rb");
        size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0)
            total += n;
        std::fclose(f);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
}

// The same read into a new buffer of the file's size each time, as a loader
// that hands the client one piece per segment must.
void BM_FileReadIntoNewBuffer(benchmark::State& state)
{
    const std::string& file = inputFile();
    const auto size = std::filesystem::file_size(file);
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);
        std::FILE* f = std::fopen(file.c_str(), "rb");
        size_t n = std::fread(buffer.get(), 1, size, f);
        std::fclose(f);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buffer.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
}

void BM_ElfLoader(benchmark::State& state)
{
    if (!sameAnswer()) {
        state.SkipWithError("loader and objcopy -O binary disagree");
        return;
    }
    const auto size = static_cast<int64_t>(std::filesystem::file_size(inputFile()));
    for (auto _ : state) {
        ImageClient client;
        loadInto(client);
        benchmark::DoNotOptimize(client.bytes);
    }
    state.SetBytesProcessed(size * state.iterations());
}

void BM_ObjcopyBinary(benchmark::State& state)
{
    const std::string out = benchDir() + "/objcopy.bin";
    const std::string cmd = "objcopy -O binary " + inputFile() + " " + out;
    const auto size = static_cast<int64_t>(std::filesystem::file_size(inputFile()));
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("objcopy failed");
    state.SetBytesProcessed(size * state.iterations());
}

} // namespace

// Real time throughout: the loader reads large segments on several threads,
// and objcopy runs in a child process.
BENCHMARK(BM_FileRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileReadIntoNewBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ElfLoader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ObjcopyBinary)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Bandwidth ratios: the reference's time over the loader's.
    return pyxbench::runWithRatios(
        argc, argv,
        {{"ELF load bandwidth / reused-buffer fread", "BM_FileRead", "BM_ElfLoader", "at least 0.7"},
         {"ELF load bandwidth / objcopy -O binary", "BM_ObjcopyBinary", "BM_ElfLoader", "above 1"}});
}
