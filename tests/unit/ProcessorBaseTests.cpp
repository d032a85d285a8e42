#include "ProcessorTestHelpers.h"

#include <thread>

using namespace ProcessorTest;

namespace juce
{
// JUCE's own message dispatch step (its modal run loop is not built here).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

TEST (ProcessorBase, FlagFallsOnTheEleventhIdleTick)
{
    auto p = makeProcessor();
    EXPECT_FALSE (p->isAudioActive());

    // Ticks while the flag is down change nothing.
    for (int i = 0; i < 20; ++i)
        p->advanceActivityTimer();
    EXPECT_FALSE (p->isAudioActive());

    p->markAudioActive();
    for (int tick = 1; tick <= 10; ++tick)
    {
        p->advanceActivityTimer();
        ASSERT_TRUE (p->isAudioActive()) << tick;
    }
    p->advanceActivityTimer();
    EXPECT_FALSE (p->isAudioActive());
}

TEST (ProcessorBase, FrequentBlocksKeepTheFlagUp)
{
    auto p = makeProcessor();
    for (int i = 0; i < 500; ++i)
    {
        p->markAudioActive();
        for (int tick = 0; tick < 1 + i % 10; ++tick)
            p->advanceActivityTimer();
        ASSERT_TRUE (p->isAudioActive()) << i;
    }
}

TEST (ProcessorBase, OfflineRenderingNeverClearsTheFlag)
{
    auto p = makeProcessor();
    p->setNonRealtime (true);
    p->markAudioActive();
    for (int tick = 0; tick < 10000; ++tick)
        p->advanceActivityTimer();
    EXPECT_TRUE (p->isAudioActive());

    p->setNonRealtime (false);
    for (int tick = 0; tick < 11; ++tick)
        p->advanceActivityTimer();
    EXPECT_FALSE (p->isAudioActive());
}

TEST (ProcessorBase, IdleTimeoutCoversTwoHostBlocks)
{
    struct Case { double rate; int block; int timeoutMs; };
    const Case cases[] = {
        { 44100.0, 512, 100 }, { 44100.0, 2205, 100 }, { 44100.0, 4410, 200 },
        { 48000.0, 8192, 350 }, { 44100.0, 0, 100 }, { 0.0, 512, 100 },
    };
    for (const auto& c : cases)
    {
        auto p = makeProcessor();
        p->prepareToPlay (c.rate, c.block);
        EXPECT_EQ (p->getIdleTimeoutMs(), c.timeoutMs) << c.rate << " " << c.block;

        // The flag falls on the tick after the timeout is reached.
        p->markAudioActive();
        const int ticks = c.timeoutMs / Harmolant::ProcessorBase::timerIntervalMs + 1;
        for (int tick = 1; tick < ticks; ++tick)
            p->advanceActivityTimer();
        EXPECT_TRUE (p->isAudioActive());
        p->advanceActivityTimer();
        EXPECT_FALSE (p->isAudioActive());
    }
}

TEST (ProcessorBase, MarkDuringTicksIsNeverLost)
{
    // One thread ticks as fast as it can while another marks activity: a
    // mark followed at once by a check must find the flag up unless eleven
    // ticks ran in between, which the tick counter rules out here.
    auto p = makeProcessor();
    std::atomic<bool> stop { false };
    std::atomic<int64_t> ticks { 0 };
    std::thread ticker ([&] {
        while (! stop.load())
        {
            p->advanceActivityTimer();
            ticks.fetch_add (1);
        }
    });

    int lost = 0;
    for (int i = 0; i < 200000; ++i)
    {
        const auto before = ticks.load();
        p->markAudioActive();
        const bool active = p->isAudioActive();
        if (! active && ticks.load() - before < 10)
            ++lost;
    }
    stop = true;
    ticker.join();
    EXPECT_EQ (lost, 0);
}

TEST (ProcessorBase, ProcessorBuiltAndDestroyedWhileTimersRun)
{
    // The timer ticks on the message thread (this one) while processors are
    // built and destroyed on another thread, as in a VST3 host on Linux.
    std::atomic<bool> done { false };
    std::thread worker ([&] {
        for (int i = 0; i < 40; ++i)
        {
            auto p = std::make_unique<P>();
            p->prepareToPlay (44100.0, 64);
            auto buffer = constantBuffer (64, 0.1f);
            juce::MidiBuffer midi;
            p->processBlock (buffer, midi);
            std::this_thread::sleep_for (std::chrono::milliseconds (i % 3 * 7));
        }
        done = true;
    });

    while (! done.load())
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    worker.join();
}
