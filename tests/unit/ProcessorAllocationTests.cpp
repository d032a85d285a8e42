// The audio path must not allocate: the processor's blocks are run with a
// counting global operator new switched on for this thread.
#include "ProcessorTestHelpers.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
 #define TOLP_COUNT_ALLOCATIONS 0
#else
 #define TOLP_COUNT_ALLOCATIONS 1
#endif

#if TOLP_COUNT_ALLOCATIONS
namespace
{
thread_local bool countingAllocations = false;
thread_local int allocationCount = 0;
} // namespace

void* operator new (std::size_t size)
{
    if (countingAllocations)
        ++allocationCount;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
#endif

using namespace ProcessorTest;

TEST (ProcessorAllocation, AudioThreadWorkAllocatesNothing)
{
#if ! TOLP_COUNT_ALLOCATIONS
    GTEST_SKIP() << "allocation counting is off in sanitizer builds";
#else
    // The counter itself sees an allocation.
    allocationCount = 0;
    countingAllocations = true;
    auto* probe = new juce::AudioBuffer<float> (2, 16);
    countingAllocations = false;
    delete probe;
    ASSERT_GE (allocationCount, 1);

    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 256);
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> loud (2, 1000), quiet (2, 256), bypassed (2, 256);
    for (int i = 0; i < 1000; ++i)
        for (int ch = 0; ch < 2; ++ch)
            loud.setSample (ch, i, testSignal (ch, i) * 4.0f);

    // Settle the parameters first; parameter changes come from the message thread.
    setParameter (*p, "bake", 70.0f);
    setParameter (*p, "modulation", 50.0f);
    setParameter (*p, "noise", 40.0f);

    auto runBlocks = [&] (int mode)
    {
        juce::AudioBuffer<float> block (2, 1000);
        allocationCount = 0;
        countingAllocations = true;
        for (int round = 0; round < 30; ++round)
        {
            block.copyFrom (0, 0, loud, 0, 0, 1000);
            block.copyFrom (1, 0, loud, 1, 0, 1000);
            p->processBlock (block, midi); // longer than prepared: sliced
            quiet.clear();
            for (int k = 0; k < 40; ++k)
                p->processBlock (quiet, midi); // silent blocks, then skipped ones
            bypassed.copyFrom (0, 0, loud, 0, 0, 256);
            p->processBlockBypassed (bypassed, midi);
        }
        countingAllocations = false;
        EXPECT_EQ (allocationCount, 0) << "mode " << mode;
    };

    for (int mode = 0; mode < 5; ++mode)
    {
        setParameter (*p, "mode", (float) mode);
        runBlocks (mode);
    }
#endif
}
