#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Dsp/BitCrusher.h"
#include "Dsp/DspHelpers.h"
#include "Dsp/ResonatorBank.h"
#include "ModeMeasurements.h"

namespace
{
// A crusher on a steady clock (no jitter) with the held path alone and no filters.
void configureSteady (BitCrusher& crusher, int sampleRate, float clock, float bits)
{
    crusher.prepare (sampleRate, 512, 2);
    crusher.setSampleRate (clock, true);
    crusher.setJitter (0.0f, true);
    crusher.setBitDepth (bits, true);
    crusher.setReductionMix (1.0f, true);
    crusher.setPreFilterEnabled (false);
    crusher.setPostFilterEnabled (false);
    crusher.reset();
}

std::vector<float> processConstant (BitCrusher& crusher, float value, int numSamples)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, numSamples);
    crusher.process (buffer);
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + numSamples };
}

void fillNoise (juce::AudioBuffer<float>& buffer, juce::int64 seed)
{
    juce::Random random (seed);
    CharacterModeSignals::fillNoise (buffer, random, 1.0f);
}
} // namespace

TEST (BitCrusher, PassesAudioUnchangedBelow44100)
{
    for (int rate : { 22050, 32000, 44099 })
    {
        BitCrusher crusher;
        crusher.prepare (rate, 256, 2);
        crusher.setSampleRate (6000.0f, true);
        crusher.setBitDepth (4.0f, true);
        crusher.setJitter (0.5f, true);
        crusher.setReductionMix (1.0f, true);
        crusher.setPreFilterEnabled (true);
        crusher.setPostFilterEnabled (true);

        juce::AudioBuffer<float> buffer (2, 256), original (2, 256);
        fillNoise (buffer, 7);
        original.makeCopyOf (buffer);
        crusher.process (buffer);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ (buffer.getSample (c, i), original.getSample (c, i)) << rate;
    }
}

TEST (BitCrusher, ConstantInputTicksEveryFourthSampleWithBandLimitedStep)
{
    // 11025 Hz at 44100 Hz: the phase rises by 0.25 per sample, so the first tick is
    // the fourth sample after reset; the held value's step then enters band-limited.
    BitCrusher crusher;
    configureSteady (crusher, 44100, 11025.0f, 16.0f);
    const auto out = processConstant (crusher, 1.0f, 12);

    EXPECT_EQ (out[0], 0.0f);
    EXPECT_EQ (out[1], 0.0f);
    EXPECT_EQ (out[2], 0.0f);
    EXPECT_NEAR (out[3], 0.0f, 2.0e-6f);

    const float stepResponse[] = { 0.01615f, 0.19194f, 0.78853f, 1.22222f };
    for (size_t n = 0; n < std::size (stepResponse); ++n)
        EXPECT_NEAR (out[4 + n], stepResponse[n], 1.0e-5f) << n;
}

TEST (BitCrusher, QuantisesHeldValue)
{
    struct Case
    {
        float bits;
        bool clip;
        float input, held;
    };

    const float step12 = 2.0f / 4096.0f;
    const Case cases[] = {
        { 12.0f, true, 0.30001f, 0.2998046875f },    // 614 steps
        { 12.0f, true, -0.30001f, -0.2998046875f },  // symmetric about 0
        { 12.0f, true, 1.5f * step12, 2.0f * step12 }, // halves round away from zero
        { 12.0f, true, -1.5f * step12, -2.0f * step12 },
        { 12.0f, false, 5.0f, 4.0f },                // clipping off: limited to ±4
        { 12.0f, true, 5.0f, 1.0f },                 // clipping on: limited to ±1
        { 12.0f, false, -5.0f, -4.0f },
        { 12.0f, true, -5.0f, -1.0f },
        { 16.0f, true, 0.30001f, 0.30001f },         // 16 bits: no quantisation
        { 16.0f, true, 5.0f, 5.0f },                 // ... and no clipping
        { 1.0f, true, 0.6f, 0.5f },                  // below 2 bits the level is scaled by bits / 2
    };

    for (const auto& c : cases)
    {
        BitCrusher crusher;
        configureSteady (crusher, 44100, 11025.0f, c.bits);
        crusher.setClipToUnity (c.clip);
        const auto out = processConstant (crusher, c.input, 44100);

        // After a second the band-limiting response has died away: the output is the held value.
        EXPECT_NEAR (out.back(), c.held, 1.0e-6f) << "bits " << c.bits << " input " << c.input << " clip " << c.clip;
    }
}

TEST (BitCrusher, HeldPathAliasesAndUnreducedPathDoesNot)
{
    // A 4 kHz tone sampled by an 11025 Hz clock folds to 11025 - 4000 = 7025 Hz.
    const int rate = 44100;
    const double tone = 4000.0, alias = 7025.0;

    auto measure = [&] (float mix)
    {
        BitCrusher crusher;
        configureSteady (crusher, rate, 11025.0f, 16.0f);
        crusher.setReductionMix (mix, true);

        juce::AudioBuffer<float> buffer (2, rate);
        for (int i = 0; i < rate; ++i)
            buffer.setSample (0, i, static_cast<float> (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * tone * i / rate)));
        buffer.copyFrom (1, 0, buffer, 0, 0, rate);
        crusher.process (buffer);

        std::vector<float> tail (buffer.getReadPointer (0) + rate / 2, buffer.getReadPointer (0) + rate);
        return std::pair (CharacterModeSignals::toneAmplitude (tail, tone, rate), CharacterModeSignals::toneAmplitude (tail, alias, rate));
    };

    const auto [heldTone, heldAlias] = measure (1.0f);
    const auto [dryTone, dryAlias] = measure (0.0f);

    // The hold's sinc response: about -2 dB at 4 kHz and -7 dB at the alias.
    EXPECT_NEAR (20.0 * std::log10 (heldTone / 0.5), -2.0, 1.0);
    EXPECT_NEAR (20.0 * std::log10 (heldAlias / 0.5), -6.8, 1.0);
    EXPECT_NEAR (20.0 * std::log10 (dryTone / 0.5), 0.0, 0.3);
    EXPECT_LT (20.0 * std::log10 (dryAlias / 0.5), -60.0);
}

TEST (BitCrusher, PathsAreInPhaseAtFullClock)
{
    // With the clock at the sample rate the held path ticks every sample with no
    // delay, so it equals the unreduced path: mix 0 and mix 1 give the same output.
    juce::AudioBuffer<float> held (2, 2048), unreduced (2, 2048);
    fillNoise (held, 3);
    unreduced.makeCopyOf (held);

    BitCrusher a, b;
    configureSteady (a, 48000, 48000.0f, 16.0f);
    configureSteady (b, 48000, 48000.0f, 16.0f);
    b.setReductionMix (0.0f, true);
    a.process (held);
    b.process (unreduced);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 2048; ++i)
            ASSERT_NEAR (held.getSample (c, i), unreduced.getSample (c, i), 2.0e-6f) << c << " " << i;
}

TEST (BitCrusher, SeededJitterIsReproducible)
{
    auto render = [] (int mode, juce::int64 seed)
    {
        BitCrusher crusher;
        configureSteady (crusher, 44100, 9000.0f, 12.0f);
        crusher.setJitter (0.33f, true);
        crusher.setJitterMode (mode);
        crusher.seedRandom (seed);
        DspHelpers::threadRandom().setSeed (seed);

        juce::AudioBuffer<float> buffer (2, 4096);
        fillNoise (buffer, 11);
        crusher.process (buffer);
        return std::vector<float> (buffer.getReadPointer (1), buffer.getReadPointer (1) + 4096);
    };

    for (int mode : { 0, 1 })
    {
        EXPECT_EQ (render (mode, 42), render (mode, 42)) << mode;
        EXPECT_NE (render (mode, 42), render (mode, 43)) << mode;
    }

    // Sources 0 and 1 draw differently; an unknown source selects 0.
    EXPECT_NE (render (0, 42), render (1, 42));
    EXPECT_EQ (render (5, 42), render (0, 42));
}

TEST (BitCrusher, MonoAndStereoBuffersCrushAlike)
{
    // One channel alone and the same signal on both channels of a stereo
    // buffer give the same output, while the clock, bit depth and pre-filter
    // glide and the shared jitter draws hold the two channels' clocks together.
    constexpr int blockSize = 256, numBlocks = 12;
    juce::AudioBuffer<float> stereo (2, blockSize * numBlocks), mono (1, blockSize * numBlocks);
    fillNoise (stereo, 4);
    stereo.copyFrom (1, 0, stereo, 0, 0, stereo.getNumSamples());
    mono.copyFrom (0, 0, stereo, 0, 0, stereo.getNumSamples());

    auto render = [] (juce::AudioBuffer<float>& buffer)
    {
        BitCrusher crusher;
        crusher.prepare (48000, blockSize, buffer.getNumChannels());
        crusher.setPreFilterEnabled (true);
        crusher.setClipToUnity (false);
        crusher.setJitter (0.33f, true);
        crusher.setReductionMix (0.7f, true);
        DspHelpers::threadRandom().setSeed (3);

        for (int b = 0; b < numBlocks; ++b)
        {
            crusher.setSampleRate (b % 4 < 2 ? 9000.0f : 17000.0f, false);
            crusher.setBitDepth (b % 3 == 0 ? 10.0f : 14.0f, false);
            crusher.setPreFilterCutoff (b % 2 == 0 ? -0.5f : 0.3f, false);
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), b * blockSize, blockSize);
            crusher.process (block);
        }
    };

    render (stereo);
    render (mono);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < mono.getNumSamples(); ++i)
            ASSERT_EQ (stereo.getSample (c, i), mono.getSample (0, i)) << c << " " << i;
}

TEST (BitCrusher, PostFilterTakesTheClocksCutoffWhenSwitchedOn)
{
    // Switching the post filter on clears its state and tunes it to 0.8467 ×
    // the clock, whatever the clock did while it was off: a crusher that had
    // it on all along and switches it off and on again gives the same output
    // from then on.
    constexpr int blockSize = 256;
    juce::AudioBuffer<float> input (2, blockSize * 8);
    fillNoise (input, 6);

    auto render = [&] (bool onAllAlong)
    {
        juce::AudioBuffer<float> buffer (input);
        BitCrusher crusher;
        crusher.prepare (48000, blockSize, 2);
        crusher.setPostFilterEnabled (onAllAlong);
        DspHelpers::threadRandom().setSeed (8);

        for (int b = 0; b < 8; ++b)
        {
            if (b < 5)
                crusher.setSampleRate (6000.0f + 2000.0f * (float) b, true);
            if (b == 5)
            {
                crusher.setPostFilterEnabled (false);
                crusher.setPostFilterEnabled (true);
            }
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, b * blockSize, blockSize);
            crusher.process (block);
        }
        return buffer;
    };

    const auto onAllAlong = render (true), switchedOn = render (false);

    for (int c = 0; c < 2; ++c)
        for (int i = 5 * blockSize; i < input.getNumSamples(); ++i)
            ASSERT_EQ (onAllAlong.getSample (c, i), switchedOn.getSample (c, i)) << c << " " << i;
}
