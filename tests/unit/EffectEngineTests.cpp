/*
 * Tests for EffectEngine, set up the way the processor does it by makeEngine and fed synthetic
 * stereo signals cut into blocks of chosen lengths by run. addedNoise isolates the noise: it
 * processes the same input with two fresh engines, one in noise mode 2 and one in the mode under
 * test, and subtracts the outputs. Most results are measured as RMS in dB over sample ranges with
 * rmsDb. The tests cover the bake curve and noise-level mapping, the cut-off ramps and their
 * limits, the mode crossfade state machine, edge-case blocks, and the level and continuity of the
 * added noise.
 */
#include <gtest/gtest.h>

#include "Engine/EffectEngine.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{
// Two channel vectors of equal length. Most checks look only at left.
struct Stereo
{
    std::vector<float> left, right;
};

// An engine prepared and started the way the processor does it.
std::unique_ptr<EffectEngine> makeEngine (int sampleRate, int blockSize, int modeIndex = 0)
{
    auto engine = std::make_unique<EffectEngine>();
    engine->prepare (sampleRate, blockSize, 2);
    engine->reset (true);
    engine->reset (true);
    engine->setMode (modeIndex);
    // Puts every parameter at a known start: high cut 21500 Hz, low cut 10 Hz, noise mode 0, and
    // bake, modulation and noise level at 0.
    engine->setCutoffs (21500.0f, 10.0f);
    engine->setNoiseMode (0);
    engine->setBake (0.0f);
    engine->setModulation (0.0f);
    engine->setNoiseLevel (0.0f);
    return engine;
}

// Both channels carry the same sine. The phase comes from the sample index in double, so it does
// not drift over long signals.
Stereo sine (int length, float frequency, float amplitude, int sampleRate)
{
    Stereo s { std::vector<float> ((size_t) length), std::vector<float> ((size_t) length) };
    for (int i = 0; i < length; ++i)
    {
        const auto v = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / sampleRate);
        s.left[(size_t) i] = v;
        s.right[(size_t) i] = v;
    }
    return s;
}

// Pink-ish noise (a sum of octave-spaced one-pole low-passed white noises),
// scaled to the given RMS.
Stereo pinkNoise (int length, float rms, int seed)
{
    // A seeded generator makes the noise repeatable. Left and right draw from it one after the
    // other, so the two channels differ.
    juce::Random random (seed);
    Stereo s { std::vector<float> ((size_t) length), std::vector<float> ((size_t) length) };
    for (auto* ch : { &s.left, &s.right })
    {
        double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, sum = 0;
        for (auto& v : *ch)
        {
            const double w = random.nextDouble() * 2.0 - 1.0;
            b0 = 0.99886 * b0 + w * 0.0555179;
            b1 = 0.99332 * b1 + w * 0.0750759;
            b2 = 0.96900 * b2 + w * 0.1538520;
            b3 = 0.86650 * b3 + w * 0.3104856;
            b4 = 0.55000 * b4 + w * 0.5329522;
            b5 = -0.7616 * b5 - w * 0.0168980;
            v = (float) (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362);
            // b6 is updated after it is used, so each sample includes the previous sample's white
            // value.
            b6 = w * 0.115926;
            sum += (double) v * v;
        }
        // Scales each channel to exactly the requested RMS. With rms 0.125, for example, every
        // channel measures -18.06 dB in rmsDb.
        const auto g = (float) (rms / std::sqrt (sum / (double) length));
        for (auto& v : *ch)
            v *= g;
    }
    return s;
}

// Runs the engine over a signal in blocks whose lengths come from nextLength;
// beforeBlock runs before every block with the block's start.
Stereo run (EffectEngine& engine, const Stereo& input, const std::function<int (int)>& nextLength,
            const std::function<void (int)>& beforeBlock = {})
{
    // The output starts as a copy of the input and is processed in place. Each AudioBuffer below
    // only points into out's storage.
    Stereo out = input;
    const int total = (int) input.left.size();
    int start = 0, blockIndex = 0;
    while (start < total)
    {
        // The length is clipped to what remains. A 0 from nextLength gives an empty block and does
        // not advance start, so the next index is asked.
        const int n = std::min (nextLength (blockIndex++), total - start);
        if (beforeBlock)
            beforeBlock (start);
        float* channels[2] = { out.left.data() + start, out.right.data() + start };
        juce::AudioBuffer<float> block (channels, 2, n);
        engine.process (block);
        start += n;
    }
    return out;
}

// Every block has length n, except a shorter last one when the total is not a multiple of n.
std::function<int (int)> fixedBlocks (int n)
{
    return [n] (int) { return n; };
}

// Mean power over [from, to) in dB. The 1e-30 floor makes silence read -300 dB rather than minus
// infinity. A 0.125 RMS gives a mean square of 0.015625, which is -18.06 dB.
double rmsDb (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10 (sum / (double) (to - from) + 1e-30);
}

// The noise an engine adds: the output with noise minus the output without,
// everything else equal.
Stereo addedNoise (int sampleRate, int blockSize, int modeIndex, int noiseMode, const Stereo& input,
                   const std::function<int (int)>& lengths, float noise = 1.0f, float highCut = 21500.0f)
{
    // beforeBlock resets the same cut-offs and level on both engines before every block, so only
    // the noise mode differs between the two runs.
    Stereo outs[2];
    for (int k = 0; k < 2; ++k)
    {
        auto engine = makeEngine (sampleRate, blockSize, modeIndex);
        outs[k] = run (*engine, input, lengths, [&] (int) {
            engine->setCutoffs (highCut, 10.0f);
            engine->setNoiseMode (k == 0 ? 2 : noiseMode);
            engine->setNoiseLevel (noise);
        });
    }
    Stereo d = outs[1];
    for (size_t i = 0; i < d.left.size(); ++i)
    {
        d.left[i] -= outs[0].left[i];
        d.right[i] -= outs[0].right[i];
    }
    return d;
}
} // namespace

//==============================================================================
TEST (EffectEngine, VinylBakePassesAnSCurve)
{
    // An S-shaped curve through 0.5 at the midpoint, flat at 0 and 1 and clamped outside [0, 1]
    // (1.2 gives 1, -0.3 gives 0).
    const struct
    {
        float amount, expected;
    } cases[] = { { 0.0f, 0.0f }, { 0.25f, 0.0416636f }, { 0.5f, 0.50001f }, { 0.75f, 0.958336f }, { 1.0f, 1.0f },
                  { 1.2f, 1.0f }, { -0.3f, 0.0f } };
    for (const auto& c : cases)
        EXPECT_NEAR (EffectEngine::vinylBakeCurve (c.amount), c.expected, 2e-5f) << c.amount;
}

// 0.5 to the power 0.8 is about 0.5743, so the stored level is the amount raised to 0.8.
TEST (EffectEngine, NoiseLevelIsThePowerPointEightOfTheAmount)
{
    EffectEngine engine;
    const struct
    {
        float level, expected;
    } cases[] = { { 0.0f, 0.0f }, { 0.5f, 0.5743492f }, { 1.0f, 1.0f } };
    for (const auto& c : cases)
    {
        engine.setNoiseLevel (c.level);
        EXPECT_NEAR (engine.getNoiseLevel(), c.expected, 1e-6f);
    }
}

// Each mode has its own noise gain and one of the NoiseBank recordings. The recording is found by
// correlating the added noise against each one, shifted by a sample, and taking the best match,
// which must also exceed 0.5.
TEST (EffectEngine, ModesSelectTheirRecordingAndNoiseGain)
{
    const struct
    {
        int mode;
        float gain;
        int recording;
    } cases[] = { { 0, 0.6683439f, 4 }, { 1, 1.4962356f, 2 }, { 2, 0.13335215f, 1 }, { 3, 1.1885022f, 3 }, { 4, 1.8836491f, 0 } };
    const int n = 22050;
    const auto input = pinkNoise (n, 0.25f, 7);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        const auto noise = addedNoise (44100, 512, c.mode, 1, input, fixedBlocks (512));
        auto engine = makeEngine (44100, 512, c.mode);
        // The gain is compared exactly, as a float.
        EXPECT_EQ (engine->getCurrentNoiseGain(), c.gain);

        // The added noise follows the mode's recording (one frame late, high-passed).
        double best = 0;
        int bestIndex = -1;
        for (int r = 0; r < NoiseBank::numSamples; ++r)
        {
            const float* rec = engine->getNoiseBank().getSample (r).buffer.getReadPointer (0);
            double xy = 0, xx = 0, yy = 0, prev = 0, hp = 0;
            // The first 1000 samples are skipped. hp is a first-order DC-blocking high-pass of the
            // recording: hp[n] = 0.95 (hp[n-1] + x[n] - x[n-1]).
            for (int i = 1000; i < n; ++i)
            {
                const double x = rec[i - 1];
                hp = 0.95 * (hp + x - prev); // a rough high-pass, enough to line the two up
                prev = x;
                xy += hp * noise.left[(size_t) i];
                xx += hp * hp;
                yy += (double) noise.left[(size_t) i] * noise.left[(size_t) i];
            }
            // A normalised correlation. Taking the absolute value lets a match with inverted
            // polarity still win.
            const double correlation = std::abs (xy) / std::sqrt (xx * yy + 1e-30);
            if (correlation > best)
            {
                best = correlation;
                bestIndex = r;
            }
        }
        EXPECT_EQ (bestIndex, c.recording);
        EXPECT_GT (best, 0.5);
    }
}

//==============================================================================
TEST (EffectEngine, PrepareSetsCrossfadeAndRampLengths)
{
    // The table's values are 0.035 s and 0.025 s of samples, rounded down. At 44100 Hz, 1543.5
    // gives 1543 and 1102.5 gives 1102.
    const struct
    {
        int rate, crossfade, rampSteps;
    } cases[] = { { 44100, 1543, 1102 }, { 48000, 1680, 1200 }, { 96000, 3360, 2400 }, { 22050, 771, 551 } };
    for (const auto& c : cases)
    {
        auto engine = makeEngine (c.rate, 64);
        EXPECT_EQ (engine->getCrossfadeLength(), c.crossfade) << c.rate;

        // A new high cut reaches its target after exactly rampSteps samples.
        engine->setCutoffs (1000.0f, 200.0f);
        // rampSteps - 1 samples must leave the high cut short of 1000 Hz, and one more sample
        // lands on it exactly. The low cut has reached 200 Hz by the same sample.
        Stereo silence { std::vector<float> ((size_t) c.rampSteps - 1), std::vector<float> ((size_t) c.rampSteps - 1) };
        run (*engine, silence, fixedBlocks (64));
        EXPECT_NE (engine->getHighCutFilter().getCutoff(), 1000.0f) << c.rate;
        Stereo one { { 0.0f }, { 0.0f } };
        run (*engine, one, fixedBlocks (1));
        EXPECT_EQ (engine->getHighCutFilter().getCutoff(), 1000.0f) << c.rate;
        EXPECT_EQ (engine->getLowCutFilterA().getFrequency(), 200.0) << c.rate;
    }
}

// Twelve blocks of 100 samples is 1200 samples, more than the 1102-step ramp at 44100 Hz. So both
// cut-offs reach their targets, with the high cut falling steadily from 21500 Hz.
TEST (EffectEngine, CutoffsGlideTogetherSampleBySample)
{
    auto engine = makeEngine (44100, 100);
    engine->setCutoffs (5000.0f, 400.0f);
    Stereo silence { std::vector<float> (100), std::vector<float> (100) };
    float previous = engine->getHighCutFilter().getCutoff();
    for (int block = 0; block < 12; ++block)
    {
        run (*engine, silence, fixedBlocks (100));
        const float high = engine->getHighCutFilter().getCutoff();
        // The peak sits on the high cut; both low-cut sections move together.
        EXPECT_EQ (engine->getHighCutPeak().getFrequency(), high);
        EXPECT_EQ (engine->getLowCutFilterA().getFrequency(), engine->getLowCutFilterB().getFrequency());
        EXPECT_LE (high, previous);
        previous = high;
    }
    EXPECT_EQ (previous, 5000.0f);
    EXPECT_EQ (engine->getLowCutFilterA().getFrequency(), 400.0);
    // Halfway through a ramp the value is halfway.
    engine->setCutoffs (15000.0f, 400.0f);
    // 551 samples are half of the 1102-step ramp, so going from 5000 Hz towards 15000 Hz should
    // land near 10000 Hz.
    Stereo half { std::vector<float> (551), std::vector<float> (551) };
    run (*engine, half, fixedBlocks (100));
    EXPECT_NEAR (engine->getHighCutFilter().getCutoff(), 10000.0f, 10.0f);
}

// At low rates the high cut is capped at 0.495 of the rate: 0.495 × 22050 = 10914.75 and 0.495 ×
// 32000 = 15840. At 44100 Hz and above the peak starts at 20000 Hz and glides to the requested
// 21500 Hz.
TEST (EffectEngine, FilterFrequenciesStayBelowNyquistAtLowRates)
{
    const struct
    {
        int rate;
        float high, peakAtStart;
    } cases[] = { { 22050, 10914.75f, 10914.75f }, { 32000, 15840.0f, 15840.0f }, { 44100, 21500.0f, 20000.0f },
                  { 48000, 21500.0f, 20000.0f }, { 96000, 21500.0f, 20000.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        auto engine = makeEngine (c.rate, 256);
        EXPECT_FLOAT_EQ (engine->getHighCutPeak().getFrequency(), c.peakAtStart);
        // 4096 samples outlast the ramp at every listed rate, 2400 steps at 96000 Hz being the
        // longest.
        Stereo silence { std::vector<float> (4096), std::vector<float> (4096) };
        run (*engine, silence, fixedBlocks (256));
        EXPECT_FLOAT_EQ (engine->getHighCutFilter().getCutoff(), c.high);
        EXPECT_FLOAT_EQ (engine->getHighCutPeak().getFrequency(), c.high);
        EXPECT_LE (engine->getHighCutFilter().getEffectiveCutoff(), 0.495f * (float) c.rate);
    }
}

// Block lengths of 1 to 512, cut-offs jumping across their ranges before every block, full noise
// and a random mode request each block. The output must stay finite and peak below 8 for a 0.5 RMS
// input.
TEST (EffectEngine, StaysFiniteAtEveryRateWithEveryCutoffAutomated)
{
    for (int rate : { 22050, 32000, 44100, 48000, 88200, 96000, 192000 })
        for (int noiseMode : { 0, 1 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, noise mode " << noiseMode);
            auto engine = makeEngine (rate, 512, 4);
            // One second of input at each rate, seeded by the rate so every run repeats.
            const auto input = pinkNoise (rate, 0.5f, rate);
            juce::Random random (rate + noiseMode);
            const auto out = run (*engine, input, [&] (int) { return 1 + random.nextInt (512); }, [&] (int) {
                // Jump the cut-offs around their whole ranges, including the top.
                const float high = random.nextBool() ? 21500.0f : 300.0f + 19700.0f * random.nextFloat();
                const float low = random.nextBool() ? 10.0f : 30.0f + 2470.0f * random.nextFloat();
                engine->setCutoffs (high, low);
                engine->setNoiseMode (noiseMode);
                engine->setNoiseLevel (1.0f);
                engine->requestMode (random.nextInt (5));
            });
            float peak = 0.0f;
            for (size_t i = 0; i < out.left.size(); ++i)
            {
                ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << "sample " << i;
                peak = std::max ({ peak, std::abs (out.left[i]), std::abs (out.right[i]) });
            }
            EXPECT_LT (peak, 8.0f);
        }
}

//==============================================================================
TEST (EffectEngine, RequestForTheCurrentModeChangesNothing)
{
    // Asking for the mode already playing must not start a fade-out.
    auto engine = makeEngine (44100, 512, 2);
    engine->requestMode (2);
    EXPECT_FALSE (engine->isFadingOut());
    EXPECT_EQ (engine->getMode(), 2);
}

TEST (EffectEngine, ModeChangeFadesOutSwitchesAtSilenceAndFadesIn)
{
    // Engine a changes from mode 1 to mode 3 while engine b stays in mode 1;
    // both hear the same programme, so a/b shows the crossfade whatever the
    // modes do to the sound.
    const int n = 512, length = 1543, blocks = 10;
    auto a = makeEngine (44100, n, 1);
    auto b = makeEngine (44100, n, 1);
    const auto input = sine (blocks * n, 1000.0f, 0.5f, 44100);
    // n + length = 2055, which falls in block 2055 / 512 = 4. The fade-in then runs from sample
    // 2560 to 4103, inside the 5120 samples with room for the 256-sample measurement after it.
    int switchBlock = -1;
    Stereo outA = input, outB = input;
    for (int k = 0; k < blocks; ++k)
    {
        if (k >= 1)
            a->requestMode (3); // the processor repeats its request every block
        const int modeBefore = a->getMode();
        for (auto* e : { a.get(), b.get() })
        {
            auto& out = e == a.get() ? outA : outB;
            float* channels[2] = { out.left.data() + k * n, out.right.data() + k * n };
            juce::AudioBuffer<float> block (channels, 2, n);
            e->process (block);
        }
        // A switch shows up as a mode change across one block. At that moment the engine must be
        // fading in, with its counter back at 0.
        if (modeBefore != a->getMode())
        {
            EXPECT_EQ (switchBlock, -1) << "one switch only";
            switchBlock = k;
            EXPECT_TRUE (a->isFadingIn());
            EXPECT_FALSE (a->isFadingOut());
            EXPECT_EQ (a->getCrossfadeCounter(), 0);
        }
    }
    // The fade-out starts with block 1 and takes length + 1 samples (gains 1 .. 1/N, then 0).
    const int switchSample = n + length;
    ASSERT_EQ (switchBlock, switchSample / n);
    EXPECT_EQ (a->getMode(), 3);

    auto relativeDb = [&] (size_t from, size_t to) { return rmsDb (outA.left, from, to) - rmsDb (outB.left, from, to); };
    EXPECT_NEAR (relativeDb (0, (size_t) n), 0.0, 0.01);
    // About -6 dB halfway through the fade-out.
    const size_t mid = (size_t) n + length / 2;
    // mid is sample 1283. A gain near 0.5 there is 20 log10(0.5), about -6 dB against engine b.
    EXPECT_NEAR (relativeDb (mid - 44, mid + 44), -6.0, 1.0);
    // Silent (up to the filters' ringing) from the switch to the end of that block.
    EXPECT_LT (relativeDb ((size_t) switchSample + 16, (size_t) (switchBlock + 1) * n), -50.0);
    // The fade-in starts from silence with the next block and rises over length samples.
    const size_t fadeInStart = (size_t) (switchBlock + 1) * n, fadeInEnd = fadeInStart + length;
    ASSERT_LT (fadeInEnd, (size_t) blocks * n - 256);
    EXPECT_LT (rmsDb (outA.left, fadeInStart, fadeInStart + 32), rmsDb (outA.left, fadeInEnd, fadeInEnd + 256) - 30.0);
    EXPECT_LT (rmsDb (outA.left, fadeInStart + length / 2 - 44, fadeInStart + length / 2 + 44),
               rmsDb (outA.left, fadeInEnd, fadeInEnd + 256) - 3.0);
}

// One block of length + 1 = 1544 samples ends exactly where the fade-out does, so the switch and
// the start of the fade-in happen within that block.
TEST (EffectEngine, FadeOutEndingOnTheLastSampleSwitchesThere)
{
    const int length = 1543;
    auto engine = makeEngine (44100, length + 1, 1);
    engine->requestMode (4);
    Stereo block { std::vector<float> ((size_t) length + 1, 0.1f), std::vector<float> ((size_t) length + 1, 0.1f) };
    run (*engine, block, fixedBlocks (length + 1));
    EXPECT_EQ (engine->getMode(), 4);
    EXPECT_TRUE (engine->isFadingIn());
    EXPECT_EQ (engine->getCrossfadeCounter(), 0);
}

// Blocks of 500 samples, so a fade-out (1544 samples) spans four blocks. After one block the
// counter reads 500.
TEST (EffectEngine, RequestsDuringACrossfade)
{
    const int n = 500;
    Stereo block { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };

    // A third mode during the fade-out re-targets it without restarting it.
    {
        auto engine = makeEngine (44100, n, 0);
        engine->requestMode (1);
        run (*engine, block, fixedBlocks (n));
        EXPECT_EQ (engine->getCrossfadeCounter(), n);
        // The new target replaces the pending mode, but the counter stays at 500. Three more
        // blocks (1500 samples) complete the fade.
        engine->requestMode (2);
        EXPECT_EQ (engine->getPendingMode(), 2);
        EXPECT_EQ (engine->getCrossfadeCounter(), n);
        for (int b = 0; b < 3; ++b)
            run (*engine, block, fixedBlocks (n));
        EXPECT_EQ (engine->getMode(), 2);
    }
    // Back to the fading mode: the fade-out completes and the mode fades in anew.
    {
        auto engine = makeEngine (44100, n, 0);
        engine->requestMode (1);
        run (*engine, block, fixedBlocks (n));
        engine->requestMode (0);
        EXPECT_TRUE (engine->isFadingOut());
        for (int b = 0; b < 3; ++b)
            run (*engine, block, fixedBlocks (n));
        EXPECT_EQ (engine->getMode(), 0);
        EXPECT_TRUE (engine->isFadingIn());
    }
    // Another mode during the fade-in is ignored; repeated after it, it starts a fade-out.
    {
        // Four blocks (2000 samples) get through the fade-out and into the fade-in. Another four
        // outlast the 1543-sample fade-in, after which the same request is honoured.
        auto engine = makeEngine (44100, n, 0);
        engine->requestMode (1);
        for (int b = 0; b < 4; ++b)
            run (*engine, block, fixedBlocks (n));
        ASSERT_TRUE (engine->isFadingIn());
        engine->requestMode (3);
        EXPECT_FALSE (engine->isFadingOut());
        EXPECT_EQ (engine->getPendingMode(), 1);
        for (int b = 0; b < 4; ++b)
            run (*engine, block, fixedBlocks (n));
        ASSERT_FALSE (engine->isFadingIn());
        engine->requestMode (3);
        EXPECT_TRUE (engine->isFadingOut());
        EXPECT_EQ (engine->getPendingMode(), 3);
    }
}

TEST (EffectEngine, EmptyAndMonoBlocksAreHarmless)
{
    auto engine = makeEngine (44100, 64, 0);
    engine->setNoiseLevel (1.0f);
    // A stereo buffer with no samples must pass without any effect or fault.
    juce::AudioBuffer<float> empty (2, 0);
    engine->process (empty);
    // A single channel is no stereo pair: it passes untouched.
    juce::AudioBuffer<float> mono (1, 64);
    for (int i = 0; i < 64; ++i)
        mono.setSample (0, i, 0.25f);
    engine->process (mono);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (mono.getSample (0, i), 0.25f);
    // After the empty and mono calls, normal stereo processing must still give finite output.
    const auto input = sine (256, 440.0f, 0.3f, 44100);
    const auto out = run (*engine, input, fixedBlocks (64));
    for (float v : out.left)
        ASSERT_TRUE (std::isfinite (v));
}

//==============================================================================
TEST (EffectEngine, NoiseAtZeroAddsNothing)
{
    // At noise level 0, the noise mode 2 run and the noise mode 0 run must be identical, sample
    // for sample, in both channels.
    const auto input = pinkNoise (8192, 0.2f, 3);
    const auto noise = addedNoise (44100, 512, 0, 0, input, fixedBlocks (512), 0.0f);
    for (size_t i = 0; i < noise.left.size(); ++i)
    {
        ASSERT_EQ (noise.left[i], 0.0f);
        ASSERT_EQ (noise.right[i], 0.0f);
    }
}

TEST (EffectEngine, NoiseBeforeTheFiltersIsFilteredAfterThemIsNot)
{
    // With the high cut at 300 Hz the noise (all above 410 Hz) is mostly cut
    // when it goes in before the filters.
    const auto input = pinkNoise (44100, 0.125f, 11);
    const auto before = addedNoise (44100, 512, 1, 0, input, fixedBlocks (512), 1.0f, 300.0f);
    const auto after = addedNoise (44100, 512, 1, 1, input, fixedBlocks (512), 1.0f, 300.0f);
    // Only the second half is measured, after the high cut has glided from 21500 Hz down to 300
    // Hz. The -70 dB bound makes sure the noise added after the filters is really there.
    const double beforeDb = rmsDb (before.left, 22050, 44100);
    const double afterDb = rmsDb (after.left, 22050, 44100);
    EXPECT_LT (beforeDb, afterDb - 15.0);
    EXPECT_GT (afterDb, -70.0);
}

TEST (EffectEngine, NoiseFollowsTheProgrammeAndVanishesInSilence)
{
    const int rate = 44100;
    for (int noiseMode : { 0, 1 })
    {
        SCOPED_TRACE (noiseMode);
        // 1 s of programme, then 2 s of silence: the noise dies away with the
        // follower's release (0.18 s).
        auto input = pinkNoise (3 * rate, 0.125f, 5);
        std::fill (input.left.begin() + rate, input.left.end(), 0.0f);
        std::fill (input.right.begin() + rate, input.right.end(), 0.0f);
        const auto noise = addedNoise (rate, 512, 4, noiseMode, input, fixedBlocks (512));
        // The noise must be audible while the programme plays, below -120 dB from 2.5 to 3 s, and
        // already 20 dB down between 1.5 and 2 s.
        EXPECT_GT (rmsDb (noise.left, (size_t) rate / 2, (size_t) rate), -60.0);
        EXPECT_LT (rmsDb (noise.left, (size_t) rate * 5 / 2, (size_t) rate * 3), -120.0);
        EXPECT_LT (rmsDb (noise.left, (size_t) rate * 3 / 2, (size_t) rate * 2), rmsDb (noise.left, (size_t) rate / 2, (size_t) rate) - 20.0);

        // 12 dB more programme gives about 12 dB more noise.
        auto loud = pinkNoise (rate, 0.5f, 5);
        const auto loudNoise = addedNoise (rate, 512, 4, noiseMode, loud, fixedBlocks (512));
        const auto quietNoise = addedNoise (rate, 512, 4, noiseMode, pinkNoise (rate, 0.125f, 5), fixedBlocks (512));
        EXPECT_NEAR (rmsDb (loudNoise.left, (size_t) rate / 2, (size_t) rate) - rmsDb (quietNoise.left, (size_t) rate / 2, (size_t) rate),
                     12.0, 1.5);
    }
}

TEST (EffectEngine, NoiseOnChannelZeroIsContinuousForAnyBlockLengths)
{
    // The same programme processed in full blocks and in blocks of varying
    // length must add the same noise to channel 0.
    const int rate = 44100, prepared = 512;
    const auto input = pinkNoise (rate, 0.125f, 9);
    for (int noiseMode : { 0, 1 })
    {
        SCOPED_TRACE (noiseMode);
        const auto full = addedNoise (rate, prepared, 4, noiseMode, input, fixedBlocks (prepared));
        juce::Random random (42);
        // The fixed start of the pattern mixes a single sample, odd lengths, an empty block and
        // one sample short of the prepared size. After it, lengths are random.
        const auto varying = addedNoise (rate, prepared, 4, noiseMode, input, [&] (int b) {
            const int pattern[] = { 512, 1, 37, 300, 512, 0, 128, 511, 64 };
            return b < 9 ? pattern[b] : 1 + random.nextInt (prepared);
        });
        double worst = 0, sum = 0;
        for (size_t i = 0; i < full.left.size(); ++i)
        {
            worst = std::max (worst, (double) std::abs (full.left[i] - varying.left[i]));
            sum += (double) full.left[i] * full.left[i];
        }
        const double rms = std::sqrt (sum / (double) full.left.size());
        ASSERT_GT (rms, 1e-5);
        // The largest difference must stay under a thousandth of the noise's RMS, about -60 dB
        // relative. Only channel 0 is compared.
        EXPECT_LT (worst, 1e-3 * rms) << "rms " << rms;
    }
}

TEST (EffectEngine, NoiseSitsWellBelowTheProgrammeInEveryMode)
{
    // At full "Noise" with a -18 dBFS RMS programme the added noise sits
    // roughly 20 to 30 dB below the programme.
    const int rate = 44100;
    // 0.12589254 is 10^(-18/20), so the programme's RMS is -18 dBFS.
    const auto input = pinkNoise (4 * rate, 0.12589254f, 21);
    const double programmeDb = rmsDb (input.left, 0, input.left.size());
    for (int mode = 0; mode < 5; ++mode)
        for (int noiseMode : { 0, 1 })
        {
            const auto noise = addedNoise (rate, 512, mode, noiseMode, input, fixedBlocks (512));
            // The first second is skipped, and the left and right noise levels in dB are averaged
            // before they are taken from the programme level.
            const double below = programmeDb - 0.5 * (rmsDb (noise.left, (size_t) rate, noise.left.size())
                                                      + rmsDb (noise.right, (size_t) rate, noise.right.size()));
            // Records each margin in the test's XML report and prints it, so the levels can be
            // read even when the test passes.
            RecordProperty ("mode" + std::to_string (mode) + "_noiseMode" + std::to_string (noiseMode), std::to_string (below));
            std::printf ("mode %d noise mode %d: noise %.1f dB below the programme\n", mode, noiseMode, below);
            EXPECT_GE (below, 20.0) << mode;
            EXPECT_LE (below, 30.0) << mode;
        }
}
