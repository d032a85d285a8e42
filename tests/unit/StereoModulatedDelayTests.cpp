#include <gtest/gtest.h>

#include "Dsp/StereoModulatedDelay.h"
#include "support/CharacterModeSignals.h"

namespace
{
constexpr int rate = 44100;

StereoModulatedDelay makeDelay (bool inverted, int sampleRate = rate, int blockSize = 512)
{
    StereoModulatedDelay delay;
    delay.prepare (sampleRate, blockSize, 2);
    delay.setInverted (inverted);
    return delay;
}

// Runs constant 1 through the delay and returns the settled (left, right) gains.
std::pair<float, float> dcGains (StereoModulatedDelay& delay)
{
    juce::AudioBuffer<float> buffer (2, 512);
    for (int block = 0; block < 200; ++block)
    {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, 512);
        delay.process (buffer);
    }
    return { buffer.getSample (0, 511), buffer.getSample (1, 511) };
}
} // namespace

// At DC the low-pass and the shelf pass unity, so each side gives 1 + m * (+-1.2956867).
TEST (StereoModulatedDelay, DcGainsOfBothForms)
{
    struct Case
    {
        bool inverted;
        float mix;
        float left, right;
    };
    const Case cases[] = {
        { true, 1.0f, 2.2956867f, -0.2956867f },
        { false, 1.0f, 2.2956867f, 2.2956867f },
        { true, 0.5f, 1.64784335f, 0.35215665f },
        { true, 0.0f, 1.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        auto delay = makeDelay (c.inverted);
        delay.setMix (c.mix);
        const auto [left, right] = dcGains (delay);
        EXPECT_NEAR (left, c.left, 2e-5f) << "inverted " << c.inverted << " mix " << c.mix;
        EXPECT_NEAR (right, c.right, 2e-5f) << "inverted " << c.inverted << " mix " << c.mix;
    }
}

// A ramp input reveals the delay: out = x + 1.2956867 * (x - d - lag), so the
// delay is recovered from 2.2956867 * x - out. It sweeps 10 to 18 ms:
// 352.8 samples peak to peak at 44.1 kHz; both sides sweep together when
// inverted and a quarter period apart otherwise.
TEST (StereoModulatedDelay, RampInputShowsTheDelaySweep)
{
    for (bool inverted : { false, true })
    {
        auto delay = makeDelay (inverted);
        const int total = 3 * rate;
        juce::AudioBuffer<float> buffer (2, total);
        for (int i = 0; i < total; ++i)
        {
            buffer.setSample (0, i, 0.001f * (float) i);
            buffer.setSample (1, i, 0.001f * (float) i);
        }
        juce::AudioBuffer<float> input (buffer);
        delay.process (buffer);

        float minimum[2] = { 1e9f, 1e9f }, maximum[2] = { -1e9f, -1e9f };
        int argMax[2] = { 0, 0 };
        for (int i = rate / 2; i < rate / 2 + 2 * rate; ++i)
            for (int c = 0; c < 2; ++c)
            {
                // The inverted right side subtracts its copy: out = x - 1.2956867 (x - d - lag).
                const float x = input.getSample (c, i);
                const float y = buffer.getSample (c, i);
                const float implied = (c == 1 && inverted) ? (y + 0.2956867f * x) / 1.2956867f
                                                           : (2.2956867f * x - y) / 1.2956867f;
                const float d = implied * 1000.0f;
                if (d < minimum[c])
                    minimum[c] = d;
                if (d > maximum[c])
                {
                    maximum[c] = d;
                    argMax[c] = i;
                }
            }

        for (int c = 0; c < 2; ++c)
            EXPECT_NEAR (maximum[c] - minimum[c], 352.8f, 0.5f) << "channel " << c << " inverted " << inverted;

        const int offset = (argMax[1] - argMax[0] + 2 * rate) % (2 * rate);
        if (inverted)
            EXPECT_TRUE (offset < 200 || offset > 2 * rate - 200) << offset;
        else
            EXPECT_NEAR (offset, 3 * rate / 2, 200) << "the right side runs a quarter period ahead";
    }
}

// Mix 0 gives a flat shelf and adds no wet copy, so the output equals the input
// (up to float rounding). After a second prepare (the host changing its block
// size) the shelf is back at -4 dB and only the recomputation on the first
// sample after reset makes it flat again.
TEST (StereoModulatedDelay, MixZeroIsTransparent)
{
    for (bool preparedAgain : { false, true })
    {
        StereoModulatedDelay delay;
        delay.prepare (rate, 4096, 2);
        delay.setInverted (true);
        delay.setMix (0.0f);

        juce::Random random (3);
        juce::AudioBuffer<float> buffer (2, 4096);
        for (int block = 0; block < 30; ++block)
        {
            buffer.clear();
            delay.process (buffer);
        }
        if (preparedAgain)
        {
            delay.prepare (rate, 4096, 2);
            delay.setInverted (true);
        }

        CharacterModeSignals::fillNoise (buffer, random, 1.0f);
        juce::AudioBuffer<float> input (buffer);
        delay.process (buffer);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_NEAR (buffer.getSample (c, i), input.getSample (c, i), 1e-6f) << "prepared again " << preparedAgain;
    }
}

// The mix glides over 50 ms; reset stops a glide where it stands.
TEST (StereoModulatedDelay, MixGlidesAndResetStopsTheGlide)
{
    // Half-way through a glide from 1 to 0 the DC gain of the left side is about 1.65.
    auto delay = makeDelay (true);
    juce::AudioBuffer<float> buffer (2, 2205);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.0f, 2205);
    delay.process (buffer); // settle nothing: silence keeps every state at 0

    delay.setMix (0.0f);
    juce::AudioBuffer<float> half (2, 1102);
    half.clear();
    delay.process (half);
    delay.reset();                // the mix stays near 0.5
    const auto [left, right] = dcGains (delay);
    EXPECT_NEAR (left, 1.0f + 0.5f * 1.2956867f, 2e-3f);
    EXPECT_NEAR (right, 1.0f - 0.5f * 1.2956867f, 2e-3f);
}

// Two instances fed the same input give bit-identical output, whatever their
// generators' random start values.
TEST (StereoModulatedDelay, TwoInstancesAreBitIdentical)
{
    for (bool inverted : { false, true })
    {
        auto a = makeDelay (inverted, 48000);
        auto b = makeDelay (inverted, 48000);
        juce::Random random (11);
        juce::AudioBuffer<float> bufferA (2, 480), bufferB (2, 480);
        for (int block = 0; block < 100; ++block)
        {
            const float mix = (float) (block % 17) / 16.0f;
            a.setMix (mix);
            b.setMix (mix);
            CharacterModeSignals::fillNoise (bufferA, random, 1.0f);
            bufferB.makeCopyOf (bufferA);
            a.process (bufferA);
            b.process (bufferB);
            ASSERT_TRUE (CharacterModeSignals::bitIdentical (bufferA, bufferB)) << "block " << block;
        }
    }
}
