// Replays files through a fuzz entry point when libFuzzer is not linked.
//
// With PYX_REPLAY_HEAP_PEAK set, a build with the address sanitizer writes
// the peak of the heap bytes in use to standard error when it ends ("peak
// heap bytes: N"): the sanitizer's shadow, guard zones and quarantine make
// the resident size no measure of what the code keeps.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

#if defined(__SANITIZE_ADDRESS__)
#define PYX_REPLAY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PYX_REPLAY_ASAN 1
#endif
#endif

#ifdef PYX_REPLAY_ASAN
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                              void (*onFree)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}

namespace {

std::atomic<size_t> heapInUse{0};
std::atomic<size_t> heapPeak{0};

void onMalloc(const volatile void*, size_t size)
{
    const size_t now = heapInUse.fetch_add(size, std::memory_order_relaxed) + size;
    size_t peak = heapPeak.load(std::memory_order_relaxed);
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void onFree(const volatile void* p)
{
    if (p)
        heapInUse.fetch_sub(__sanitizer_get_allocated_size(p), std::memory_order_relaxed);
}

} // namespace
#endif

int main(int argc, char** argv)
{
#ifdef PYX_REPLAY_ASAN
    const bool heapPeakWanted = std::getenv("PYX_REPLAY_HEAP_PEAK") != nullptr;
    if (heapPeakWanted)
        __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
#endif
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot open %s\n", argv[i]);
            return 1;
        }
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
#ifdef PYX_REPLAY_ASAN
    if (heapPeakWanted)
        std::fprintf(stderr, "peak heap bytes: %zu\n", heapPeak.load());
#endif
    return 0;
}
