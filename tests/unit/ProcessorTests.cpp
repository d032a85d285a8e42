#include "ProcessorTestHelpers.h"
#include "support/BusLayoutCases.h"
#include "support/SwitchArtefacts.h"

#include <cmath>
#include <limits>

using namespace ProcessorTest;

namespace
{
juce::MidiBuffer noMidi;

void process (P& p, juce::AudioBuffer<float>& buffer) { p.processBlock (buffer, noMidi); }

// Processes silent blocks until the processor starts to skip them.
void runIntoSkipping (P& p, int blockSize)
{
    for (int i = 0; i < 10000 && ! p.isSkippingSilence(); ++i)
    {
        auto buffer = constantBuffer (blockSize, 0.0f);
        process (p, buffer);
    }
    ASSERT_TRUE (p.isSkippingSilence());
}

bool buffersEqual (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

// Streams an input (by default the test signal) through the processor in
// host blocks of the given sizes (cycled), bypassed in the blocks bypassedAt
// names, and returns the output of both channels.
std::vector<std::vector<float>> streamSignal (P& p, std::initializer_list<int> blockSizes, int total,
                                              std::function<bool (int)> bypassedAt = {},
                                              std::function<float (int, int)> input = {})
{
    if (! input)
        input = [] (int ch, int i) { return testSignal (ch, i); };

    std::vector<std::vector<float>> out (2);
    std::vector<int> sizes (blockSizes);
    int position = 0;
    for (size_t k = 0; position < total; ++k)
    {
        const int n = std::min (sizes[k % sizes.size()], total - position);
        juce::AudioBuffer<float> buffer (2, n);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (ch, i, input (ch, position + i));
        if (bypassedAt && bypassedAt ((int) k))
            p.processBlockBypassed (buffer, noMidi);
        else
            process (p, buffer);
        for (int ch = 0; ch < 2; ++ch)
            out[(size_t) ch].insert (out[(size_t) ch].end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + n);
        position += n;
    }
    return out;
}

// A 440 Hz tone at half of full scale.
std::function<float (int, int)> tone (double sampleRate)
{
    return [sampleRate] (int, int i) { return 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / sampleRate); };
}
} // namespace

TEST (Processor, IdentityAndFixedAnswers)
{
    P p;
    EXPECT_EQ (p.getName(), juce::String ("TOLP"));
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getProgramName (3), juce::String());
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_EQ (p.getDefaultEditorSize(), std::make_pair (900, 600));
}

TEST (Processor, BusLayoutsNeedStereoOutputOnly)
{
    P p;
    BusLayoutCases::expectStereoOutputOnly (p);
}

TEST (Processor, LatencyIsTheSumOfBothLimiters)
{
    const std::pair<double, int> cases[] = { { 44100.0, 168 }, { 48000.0, 176 }, { 96000.0, 360 }, { 44100.0, 168 } };
    P p;
    for (auto [rate, latency] : cases)
    {
        p.prepareToPlay (rate, 512);
        EXPECT_EQ (p.getLatencySamples(), latency) << rate;
    }
}

TEST (Processor, SilentBlockLimitTable)
{
    struct Case { double rate; int block; int limit; };
    const Case cases[] = {
        { 44100.0, 512, 17 }, { 48000.0, 512, 18 }, { 44100.0, 64, 137 }, { 44100.0, 4096, 4 },
        { 44100.0, 0, 4 }, { 44100.0, -5, 4 }, { 0.0, 512, 4 }, { std::nan (""), 512, 4 },
        { 192000.0, 1, 38400 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (P::silentBlockLimitFor (c.rate, c.block), c.limit) << c.rate << " Hz, " << c.block;

    P p;
    p.prepareToPlay (44100.0, 0);
    EXPECT_EQ (p.getSilentBlockLimit(), 4);
}

TEST (Processor, CutoffAndAmountMapping)
{
    const std::pair<float, float> lowCuts[] = { { 30.0f, 10.0f }, { 30.01f, 30.01f }, { 2500.0f, 2500.0f } };
    for (auto [in, out] : lowCuts)
        EXPECT_EQ (P::engineLowCut (in), out) << in;

    const std::pair<float, float> highCuts[] = { { 19999.99f, 19999.99f }, { 20000.0f, 21500.0f }, { 300.0f, 300.0f } };
    for (auto [in, out] : highCuts)
        EXPECT_EQ (P::engineHighCut (in), out) << in;

    const std::pair<float, float> amounts[] = { { 0.0f, 0.0f }, { 50.0f, 0.5f }, { 100.0f, 1.0f } };
    for (auto [in, out] : amounts)
        EXPECT_FLOAT_EQ (P::engineAmount (in), out) << in;
}

TEST (Processor, SilentBlocksCountUpToTheLimitThenSkip)
{
    auto p = makeProcessor();
    p->prepareToPlay (44100.0, 512);
    ASSERT_EQ (p->getSilentBlockLimit(), 17);

    for (int expected = 1; expected <= 17; ++expected)
    {
        auto buffer = constantBuffer (512, 0.0f);
        process (*p, buffer);
        EXPECT_FALSE (p->isSkippingSilence());
        EXPECT_EQ (p->getSilentBlockCount(), expected);
    }

    // Near-silent input below the threshold: the skipped block is left
    // bit-identical, apart from NaN input, which counts as silence (0).
    juce::AudioBuffer<float> buffer (2, 512);
    for (int i = 0; i < 512; ++i)
    {
        buffer.setSample (0, i, (i % 3 - 1) * 0.0001f);
        buffer.setSample (1, i, std::numeric_limits<float>::quiet_NaN());
    }
    juce::AudioBuffer<float> expected (buffer);
    expected.clear (1, 0, 512);
    const int restarts = p->getEngineRestartCount();
    process (*p, buffer);
    EXPECT_TRUE (p->isSkippingSilence());
    EXPECT_TRUE (buffersEqual (buffer, expected));
    EXPECT_EQ (p->getSilentBlockCount(), 17);

    // The next processed block restarts the engine.
    auto loud = constantBuffer (512, 0.00011f);
    process (*p, loud);
    EXPECT_FALSE (p->isSkippingSilence());
    EXPECT_EQ (p->getEngineRestartCount(), restarts + 1);
}

TEST (Processor, WhichParameterChangesEndSkipping)
{
    struct Case { const char* id; float value; bool endsSkipping; };
    const Case cases[] = {
        { "bake", 10.0f, true }, { "modulation", 10.0f, true }, { "lowCut", 100.0f, true },
        { "highCut", 5000.0f, true }, { "mode", 1.0f, true }, { "noiseMode", 1.0f, true },
        { "noise", 50.0f, false },
    };
    for (const auto& c : cases)
    {
        auto p = makeProcessor();
        p->prepareToPlay (48000.0, 1024);
        runIntoSkipping (*p, 1024);
        setParameter (*p, c.id, c.value);

        auto buffer = constantBuffer (1024, 0.0f);
        process (*p, buffer);
        EXPECT_EQ (! p->isSkippingSilence(), c.endsSkipping) << c.id;
        if (c.endsSkipping)
        {
            // A silent processed block at the limit wraps the count to 0.
            EXPECT_EQ (p->getSilentBlockCount(), 0) << c.id;
        }
    }
}

TEST (Processor, LoweredLimitResetsTheCountAtTheNextSilentBlock)
{
    auto p = makeProcessor();
    p->prepareToPlay (44100.0, 64);
    for (int i = 0; i < 50; ++i)
    {
        auto buffer = constantBuffer (64, 0.0f);
        process (*p, buffer);
    }
    ASSERT_EQ (p->getSilentBlockCount(), 50);
    p->prepareToPlay (44100.0, 4096);
    ASSERT_EQ (p->getSilentBlockLimit(), 4);
    auto buffer = constantBuffer (4096, 0.5f);
    buffer.clear();
    setParameter (*p, "bake", 20.0f);
    process (*p, buffer);
    EXPECT_EQ (p->getSilentBlockCount(), 0);
}

TEST (Processor, EngineRestartsOnFirstBlockAfterIdleAndAfterSkip)
{
    auto p = makeProcessor();
    p->prepareToPlay (44100.0, 256);

    auto block = [&] { auto b = constantBuffer (256, 0.25f); process (*p, b); };
    block();
    EXPECT_EQ (p->getEngineRestartCount(), 1);
    block();
    block();
    EXPECT_EQ (p->getEngineRestartCount(), 1);

    // The activity flag falls after a pause: the next block restarts.
    for (int tick = 0; tick < 11; ++tick)
        p->advanceActivityTimer();
    EXPECT_FALSE (p->isAudioActive());
    block();
    EXPECT_EQ (p->getEngineRestartCount(), 2);
    EXPECT_TRUE (p->isAudioActive());
}

TEST (Processor, BeforePrepareAudioPassesThroughUntouched)
{
    P p;
    juce::AudioBuffer<float> buffer (2, 300);
    for (int i = 0; i < 300; ++i)
    {
        buffer.setSample (0, i, testSignal (0, i));
        buffer.setSample (1, i, testSignal (1, i));
    }
    juce::AudioBuffer<float> before (buffer);
    process (p, buffer);
    EXPECT_TRUE (buffersEqual (buffer, before));
    EXPECT_FALSE (p.isAudioActive());

    p.prepareToPlay (44100.0, 0);
    process (p, buffer);
    EXPECT_TRUE (buffersEqual (buffer, before));
}

TEST (Processor, HostBlocksLongerThanPreparedAreProcessedInSlices)
{
    // A silent host block counts once per slice of at most the prepared size.
    struct Case { int hostBlock; int slices; };
    const Case cases[] = { { 1000, 8 }, { 128, 1 }, { 129, 2 }, { 4096, 32 }, { 1, 1 } };
    for (const auto& c : cases)
    {
        auto p = makeProcessor();
        p->prepareToPlay (44100.0, 128);
        ASSERT_EQ (p->getSilentBlockLimit(), 68);
        auto silent = constantBuffer (c.hostBlock, 0.0f);
        process (*p, silent);
        EXPECT_EQ (p->getSilentBlockCount(), c.slices) << c.hostBlock;
    }

    // Sounding long blocks come out finite, under the ceiling, and not muted.
    auto p = makeProcessor();
    p->prepareToPlay (44100.0, 128);
    for (int block : { 4096, 3000, 129, 1, 127 })
    {
        juce::AudioBuffer<float> buffer (2, block);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                buffer.setSample (ch, i, 3.0f * testSignal (ch, i));
        process (*p, buffer);
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < block; ++i)
            {
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)) && std::abs (buffer.getSample (ch, i)) <= 1.0f)
                    << block << " " << ch << " " << i;
            }
        }
        if (block > 1000)
        {
            EXPECT_GT (buffer.getMagnitude (0, block), 0.05f) << block;
        }
    }
}

TEST (Processor, SwitchingIntoBypassKeepsTheTiming)
{
    // Bypassed from block 10 on: once the crossfade is over (20 ms at most),
    // the output is the input delayed by exactly the reported latency,
    // continuing from the processed blocks.
    for (int blockSize : { 256, 64, 1000 })
    {
        auto p = makeProcessor();
        p->prepareToPlay (48000.0, blockSize);
        const int latency = p->getLatencySamples();
        const int total = blockSize * 30;
        auto out = streamSignal (*p, { blockSize }, total, [] (int block) { return block >= 10; });
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 10 * blockSize + 960; i < total; ++i)
                ASSERT_EQ (out[(size_t) ch][(size_t) i], testSignal (ch, i - latency)) << blockSize << " " << ch << " " << i;
    }
}

TEST (Processor, ReturnFromBypassPlaysNoStaleAudio)
{
    // The input sounds until bypass has faded the engine out (blocks 4 to 6
    // of 256 samples at 48 kHz) and is silent from block 7 on; bypass lasts
    // until block 12. The engine stopped with sound in its look-ahead, so once
    // the delayed tail of the input has passed the output is silence, on the
    // way back too: never audio from before the bypass.
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 256);
    const int latency = p->getLatencySamples();
    constexpr int soundEnd = 7 * 256;
    auto out = streamSignal (*p, { 256 }, 256 * 40, [] (int block) { return block >= 4 && block < 12; },
                             [] (int ch, int i) { return i < soundEnd ? testSignal (ch, i) : 0.0f; });

    EXPECT_GT (std::abs (out[0][(size_t) (soundEnd + latency - 20)]), 0.0f);
    for (int ch = 0; ch < 2; ++ch)
        for (size_t i = soundEnd + latency; i < out[(size_t) ch].size(); ++i)
            ASSERT_EQ (out[(size_t) ch][i], 0.0f) << ch << " " << i;

    // Once at the start, once on the way back.
    EXPECT_EQ (p->getEngineRestartCount(), 2);
}

TEST (Processor, BypassSwitchesInEveryModeNeitherDropNorClick)
{
    // A tone in host blocks of 4096 on a processor prepared for 512 (so
    // blocks are processed in slices), bypassed from 0.3 s to 0.55 s, in
    // every mode at full modulation. From 0.15 s on (the engine's start is
    // behind) no run of silence and no step near a switch larger than 1.5
    // times the largest elsewhere.
    for (double rate : { 44100.0, 96000.0 })
    {
        for (int mode = 0; mode < 5; ++mode)
        {
            auto p = makeProcessor();
            setParameter (*p, "mode", (float) mode);
            setParameter (*p, "modulation", 100.0f);
            p->prepareToPlay (rate, 512);
            const int in = 4096 * (int) std::ceil (0.3 * rate / 4096), out = 4096 * (int) std::ceil (0.55 * rate / 4096);
            const auto output = streamSignal (*p, { 4096 }, (int) (0.9 * rate),
                                              [&] (int block) { return block * 4096 >= in && block * 4096 < out; },
                                              tone (rate));
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto r = SwitchArtefacts::analyse (output[(size_t) ch], (int64_t) (0.15 * rate), { in, out },
                                                         (int64_t) (0.12 * rate));
                const auto where = juce::String (rate) + " Hz, mode " + juce::String (mode) + ", channel " + juce::String (ch);
                EXPECT_LE (r.longestSilentRun, 2) << where << ": silent from " << r.longestSilentRunAt;
                EXPECT_LE (r.largestStepNearSwitch, 1.5f * r.largestStepElsewhere)
                    << where << ": at " << r.largestStepNearSwitchAt;
            }
        }
    }
}

TEST (Processor, BypassSwitchedBackMidwayNeitherDropsNorClicks)
{
    // Blocks of 64 at 48 kHz: bypass for two blocks (less than the
    // crossfade), then long enough to settle, then back only briefly (inside
    // the warm-up) before bypassing again, and finally back for good.
    const std::vector<std::pair<int, int>> bypassedBlocks { { 100, 102 }, { 200, 240 }, { 250, 260 } };
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 64);
    const auto output = streamSignal (*p, { 64 }, 64 * 400, [&] (int block)
    {
        return std::any_of (bypassedBlocks.begin(), bypassedBlocks.end(),
                            [block] (auto range) { return block >= range.first && block < range.second; });
    }, tone (48000.0));

    std::vector<int64_t> switches;
    for (auto [from, to] : bypassedBlocks)
    {
        switches.push_back (from * 64);
        switches.push_back (to * 64);
    }
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto r = SwitchArtefacts::analyse (output[(size_t) ch], 7200, switches, 5760);
        EXPECT_LE (r.longestSilentRun, 2) << ch << ": silent from " << r.longestSilentRunAt;
        EXPECT_LE (r.largestStepNearSwitch, 1.5f * r.largestStepElsewhere) << ch << ": at " << r.largestStepNearSwitchAt;
    }
}

TEST (Processor, MonoInputIsCopiedAndMissingInputsCleared)
{
    using CS = juce::AudioChannelSet;
    auto makeWithInput = [] (CS input)
    {
        auto p = makeProcessor();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (input);
        layout.outputBuses.add (CS::stereo());
        EXPECT_TRUE (p->setBusesLayout (layout));
        p->prepareToPlay (44100.0, 512);
        return p;
    };

    // Channel 1 holds stale data from the host; channel 0 the mono input.
    auto monoBlock = [] (float scale)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        for (int i = 0; i < 512; ++i)
        {
            buffer.setSample (0, i, scale * testSignal (0, i));
            buffer.setSample (1, i, 0.7f);
        }
        return buffer;
    };

    auto channelsEqual = [] (const juce::AudioBuffer<float>& b)
    {
        return std::memcmp (b.getReadPointer (0), b.getReadPointer (1), sizeof (float) * (size_t) b.getNumSamples()) == 0;
    };

    {
        // Bypassed: both channels carry the (delayed) mono input.
        auto p = makeWithInput (CS::mono());
        for (int round = 0; round < 3; ++round)
        {
            auto buffer = monoBlock (1.0f);
            p->processBlockBypassed (buffer, noMidi);
            EXPECT_TRUE (channelsEqual (buffer)) << round;
        }
    }
    {
        // Skipped: the copy is made before the silence test, and the skipped
        // block is returned with it.
        auto p = makeWithInput (CS::mono());
        runIntoSkipping (*p, 512);
        auto buffer = monoBlock (0.0002f);
        process (*p, buffer);
        EXPECT_TRUE (p->isSkippingSilence());
        EXPECT_TRUE (channelsEqual (buffer));
        EXPECT_EQ (buffer.getSample (1, 5), 0.0002f * testSignal (0, 5));
    }
    {
        // Processed: the engine sees the mono input on both channels (the
        // stale 0.7 never gets through).
        auto p = makeWithInput (CS::mono());
        for (int round = 0; round < 8; ++round)
        {
            auto buffer = monoBlock (0.0f);
            process (*p, buffer);
            EXPECT_LT (buffer.getMagnitude (1, 0, 512), 0.05f) << round;
        }
    }
    for (bool bypassed : { false, true })
    {
        // No input: both output channels are cleared before anything runs.
        auto p = makeWithInput (CS::disabled());
        for (int round = 0; round < 8; ++round)
        {
            auto buffer = constantBuffer (512, 0.9f);
            if (bypassed)
                p->processBlockBypassed (buffer, noMidi);
            else
                process (*p, buffer);
            EXPECT_LT (buffer.getMagnitude (0, 512), 0.05f) << bypassed << " " << round;
            if (bypassed)
            {
                EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);
            }
        }
    }
}

TEST (Processor, MoreThanTwoInputChannelsOnlyChannelsZeroAndOneAreProcessed)
{
    auto p = makeProcessor();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::create5point1());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (p->setBusesLayout (layout));
    p->prepareToPlay (44100.0, 512);

    for (int round = 0; round < 4; ++round)
    {
        juce::AudioBuffer<float> buffer (6, 1000);
        for (int ch = 0; ch < 6; ++ch)
            for (int i = 0; i < 1000; ++i)
                buffer.setSample (ch, i, testSignal (ch, i));
        juce::AudioBuffer<float> before (buffer);
        process (*p, buffer);
        for (int ch = 2; ch < 6; ++ch)
            EXPECT_EQ (std::memcmp (buffer.getReadPointer (ch), before.getReadPointer (ch), 4000), 0) << ch;
        for (int i = 0; i < 1000; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)) && std::isfinite (buffer.getSample (1, i)));
    }
}

TEST (Processor, EmptyAndChannelLessBuffersCountAsSilentBlocks)
{
    auto p = makeProcessor();
    p->prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> empty (2, 0);
    process (*p, empty);
    EXPECT_EQ (p->getSilentBlockCount(), 1);
    juce::AudioBuffer<float> none (0, 512);
    process (*p, none);
    p->processBlockBypassed (none, noMidi);
}
