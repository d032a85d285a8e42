// Blocks through the VST3 boundary allocate nothing once warmed up. This
// executable replaces the process's allocation functions to count the calls
// made on the thread that processes, so it is kept apart from the other host
// tests.
#include "host/Vst3TestSupport.h"

#include <dlfcn.h>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);
}

namespace
{
// Counting is switched on per thread, around the calls under test only.
thread_local bool counting = false;
thread_local long allocations = 0;

inline void noteAllocation() noexcept
{
    if (counting)
        ++allocations;
}

void* allocate (size_t size)
{
    noteAllocation();
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (size_t size, std::align_val_t alignment)
{
    noteAllocation();
    if (void* p = __libc_memalign ((size_t) alignment, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

long countAllocations (const std::function<void()>& work)
{
    allocations = 0;
    counting = true;
    work();
    counting = false;
    return allocations;
}
} // namespace

// The C allocation functions, taken for the whole process: the plug-in's
// library (loaded later) binds to these as well.
extern "C" void* malloc (size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

extern "C" void* calloc (size_t count, size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* p, size_t size)
{
    noteAllocation();
    return __libc_realloc (p, size);
}

void* operator new (size_t size) { return allocate (size); }
void* operator new[] (size_t size) { return allocate (size); }
void* operator new (size_t size, const std::nothrow_t&) noexcept { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new[] (size_t size, const std::nothrow_t&) noexcept { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new (size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void operator delete (void* p) noexcept { __libc_free (p); }
void operator delete[] (void* p) noexcept { __libc_free (p); }
void operator delete (void* p, size_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, size_t) noexcept { __libc_free (p); }
void operator delete (void* p, std::align_val_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { __libc_free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { __libc_free (p); }

TEST (Vst3Allocation, AutomatedBlocksInEveryModeAllocateNothing)
{
    // The counter is the process's allocator, and it sees both kinds of call.
    ASSERT_EQ (dlsym (RTLD_DEFAULT, "malloc"), (void*) &malloc);
    EXPECT_EQ (countAllocations ([] { delete new int (1); std::free (std::malloc (8)); }), 2);

    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    auto plugin = Vst3Test::load (rate, blockSize);
    ASSERT_NE (plugin, nullptr);
    TolpHosting::prepare (*plugin, rate, blockSize);

    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    std::map<juce::String, juce::AudioProcessorParameter*> parameters;
    for (auto id : { "mode", "bake", "modulation", "noise", "noiseMode", "lowCut", "highCut" })
    {
        parameters[id] = TolpHosting::findParameter (*plugin, id);
        ASSERT_NE (parameters[id], nullptr) << id;
    }

    // Every mode in turn (200 blocks each), the amounts and cut-offs moving
    // every block, the noise mode flipping, and bypass switched in and out.
    auto automate = [&] (int block)
    {
        const auto wave = [block] (int period) { return (float) std::abs ((block % period) - period / 2) / (float) (period / 2); };
        parameters["mode"]->setValue ((float) ((block / 200) % 5) / 4.0f);
        parameters["bake"]->setValue (wave (90));
        parameters["modulation"]->setValue (wave (70));
        parameters["noise"]->setValue (0.5f * wave (110));
        parameters["noiseMode"]->setValue ((float) ((block / 50) % 2));
        parameters["lowCut"]->setValue (0.4f * wave (130));
        parameters["highCut"]->setValue (1.0f - 0.6f * wave (150));
        bypass->setValue ((block % 120) >= 100 ? 1.0f : 0.0f);
    };

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    long total = 0;
    int blocksThatAllocated = 0, firstThatAllocated = -1;
    constexpr int warmUpBlocks = 1000, countedBlocks = 4000;

    for (int block = 0; block < warmUpBlocks + countedBlocks; ++block)
    {
        automate (block);
        Vst3Test::fillTone (buffer, 2, (int64_t) block * blockSize, rate);
        const auto n = countAllocations ([&] { plugin->processBlock (buffer, midi); });

        if (block >= warmUpBlocks && n > 0)
        {
            total += n;
            ++blocksThatAllocated;
            if (firstThatAllocated < 0)
                firstThatAllocated = block;
        }
    }

    EXPECT_EQ (total, 0) << blocksThatAllocated << " of " << countedBlocks << " blocks allocated, the first at block "
                         << firstThatAllocated;
    plugin->releaseResources();
}
