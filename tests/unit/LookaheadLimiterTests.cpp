#include "Dsp/LookaheadLimiter.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>

namespace
{
struct Settings { float attack, release, threshold; };
constexpr Settings inputSettings { 0.00075f, 0.05f, 0.0f };
constexpr Settings outputSettings { 0.003f, 0.1f, -0.001f };

// Configures a limiter the way the processor does: setters, prepare, reset.
void configure (LookaheadLimiter& limiter, Settings s, int rate, int blockSize, int channels = 2)
{
    limiter.setAttack (s.attack);
    limiter.setRelease (s.release);
    limiter.setThreshold (s.threshold);
    limiter.setHold (0.0f);
    limiter.setInputGain (0.0f);
    limiter.prepare (rate, blockSize, channels);
    limiter.reset();
}

// Hot programme material: sines with bursts of deterministic noise, peaking
// well above full scale.
float hotSignal (int channel, int index)
{
    static juce::Random random (7);
    const double t = index;
    const float burst = (index / 4000) % 2 == 0 ? 3.5f * (random.nextFloat() * 2.0f - 1.0f) : 0.0f;
    return (float) (2.5 * std::sin (0.02 * t + channel) + 0.8 * std::sin (0.31 * t)) + burst;
}

std::vector<float> render (LookaheadLimiter& limiter, const std::vector<float>& left, const std::vector<float>& right,
                           std::initializer_list<int> blockSizes, std::vector<float>* rightOut = nullptr)
{
    std::vector<float> out;
    const int total = (int) left.size();
    std::vector<int> sizes (blockSizes);
    for (size_t k = 0, position = 0; (int) position < total; ++k)
    {
        const int n = std::min (sizes[k % sizes.size()], total - (int) position);
        juce::AudioBuffer<float> buffer (2, n);
        buffer.copyFrom (0, 0, left.data() + position, n);
        buffer.copyFrom (1, 0, right.data() + position, n);
        limiter.process (buffer);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        if (rightOut != nullptr)
            rightOut->insert (rightOut->end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + n);
        position += (size_t) n;
    }
    return out;
}

float peakDecibels (const std::vector<float>& samples)
{
    float peak = 0.0f;
    for (auto s : samples)
        peak = std::max (peak, std::abs (s));
    return juce::Decibels::gainToDecibels (peak, -200.0f);
}
} // namespace

TEST (LookaheadLimiter, LatencyTable)
{
    struct Case { int rate; int input, output; };
    const Case cases[] = { { 44100, 32, 136 }, { 48000, 32, 144 }, { 96000, 72, 288 } };
    for (const auto& c : cases)
    {
        LookaheadLimiter in, out;
        configure (in, inputSettings, c.rate, 512);
        configure (out, outputSettings, c.rate, 512);
        EXPECT_EQ (in.getLatencySamples(), c.input) << c.rate;
        EXPECT_EQ (out.getLatencySamples(), c.output) << c.rate;
    }

    // A prepare at a new rate gives that rate's look-ahead.
    LookaheadLimiter limiter;
    configure (limiter, outputSettings, 96000, 512);
    limiter.prepare (44100, 512, 2);
    EXPECT_EQ (limiter.getLatencySamples(), 136);

    // Defaults, and limits of the settings.
    LookaheadLimiter fresh;
    EXPECT_EQ (fresh.getLatencySamples(), 88);
    fresh.setAttack (0.0f);
    EXPECT_EQ (fresh.getLatencySamples(), 0);
    fresh.setAttack (-1.0f);
    EXPECT_EQ (fresh.getLatencySamples(), 0);
    fresh.setAttack (100.0f);
    EXPECT_LT (fresh.getLatencySamples(), 65536);
}

TEST (LookaheadLimiter, QuietSignalIsOnlyDelayedFromTheFirstSample)
{
    for (auto settings : { inputSettings, outputSettings })
    {
        LookaheadLimiter limiter;
        configure (limiter, settings, 44100, 256);
        const int delay = limiter.getLatencySamples();
        std::vector<float> left (3000), right (3000);
        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = 0.8f * (float) std::sin (0.05 * (double) i);
            right[i] = -0.5f * (float) std::sin (0.013 * (double) i);
        }
        std::vector<float> rightOut;
        const auto out = render (limiter, left, right, { 256 }, &rightOut);
        for (int i = 0; i < 3000; ++i)
        {
            ASSERT_EQ (out[(size_t) i], i < delay ? 0.0f : left[(size_t) (i - delay)]) << i;
            ASSERT_EQ (rightOut[(size_t) i], i < delay ? 0.0f : right[(size_t) (i - delay)]) << i;
        }
    }
}

TEST (LookaheadLimiter, CeilingHeldOnHotInputFromTheFirstBlock)
{
    // No click at start either: a new limiter meets hot audio at once.
    struct Case { Settings settings; int rate; };
    const Case cases[] = { { inputSettings, 44100 }, { outputSettings, 44100 }, { inputSettings, 96000 },
                           { outputSettings, 96000 }, { outputSettings, 22050 } };
    for (const auto& c : cases)
    {
        LookaheadLimiter limiter;
        configure (limiter, c.settings, c.rate, 512);
        std::vector<float> left (40000), right (40000);
        for (int i = 0; i < 40000; ++i)
        {
            left[(size_t) i] = hotSignal (0, i);
            right[(size_t) i] = hotSignal (1, i);
        }
        std::vector<float> rightOut;
        const auto out = render (limiter, left, right, { 512 }, &rightOut);
        EXPECT_LE (peakDecibels (out), c.settings.threshold + 0.01f) << c.rate;
        EXPECT_LE (peakDecibels (rightOut), c.settings.threshold + 0.01f) << c.rate;
        EXPECT_GT (peakDecibels (out), c.settings.threshold - 1.0f) << "limits, not mutes";
        const std::vector<float> firstBlock (out.begin(), out.begin() + 512);
        EXPECT_LE (peakDecibels (firstBlock), c.settings.threshold + 0.01f) << c.rate;

        // A reset limiter starts settled as well.
        limiter.reset();
        const auto again = render (limiter, left, right, { 512 });
        EXPECT_LE (peakDecibels (again), c.settings.threshold + 0.01f) << c.rate;
    }
}

TEST (LookaheadLimiter, OutputDoesNotDependOnTheBlockSize)
{
    std::vector<float> left (12000), right (12000);
    for (int i = 0; i < 12000; ++i)
    {
        left[(size_t) i] = hotSignal (0, i);
        right[(size_t) i] = hotSignal (1, i) * 0.5f;
    }

    LookaheadLimiter reference;
    configure (reference, outputSettings, 48000, 512);
    const auto expected = render (reference, left, right, { 512 });

    // Blocks longer than the prepared size are processed in slices.
    for (auto sizes : { std::initializer_list<int> { 1 }, { 7, 500, 13 }, { 0, 64 }, { 2000 }, { 12000 } })
    {
        LookaheadLimiter limiter;
        configure (limiter, outputSettings, 48000, 512);
        const auto out = render (limiter, left, right, sizes);
        ASSERT_EQ (out, expected);
    }
}

TEST (LookaheadLimiter, SingleSamplePeakLowersTheGainBeforeItLeaves)
{
    LookaheadLimiter limiter;
    configure (limiter, outputSettings, 44100, 1024);
    const int delay = limiter.getLatencySamples();
    std::vector<float> left (30000, 0.5f), right (30000, 0.5f);
    left[1000] = 4.0f;
    const auto out = render (limiter, left, right, { 1024 });

    EXPECT_LE (peakDecibels ({ out[(size_t) (1000 + delay)] }), outputSettings.threshold + 0.01f);
    // The gain starts falling as the peak enters, before it leaves the delay.
    EXPECT_LT (out[(size_t) (1000 + delay - 1)], 0.5f);
    EXPECT_EQ (out[(size_t) (999)], 0.5f);
    // After the peak the gain recovers to 1 with the release.
    EXPECT_NEAR (out.back(), 0.5f, 1.0e-4f);
}

TEST (LookaheadLimiter, SettingsAreClampedToTheirLimits)
{
    LookaheadLimiter limiter;
    configure (limiter, { 0.001f, 0.05f, -200.0f }, 44100, 256);
    std::vector<float> left (4000, 0.1f), right (4000, -0.1f);
    const auto out = render (limiter, left, right, { 256 });
    // -120 dB is the lowest ceiling.
    EXPECT_NEAR (out.back(), 1.0e-6f, 1.0e-8f);

    LookaheadLimiter gain;
    configure (gain, { 0.001f, 0.05f, 0.0f }, 44100, 256);
    gain.setInputGain (-6.0f);
    gain.setHold (-1.0f);
    std::vector<float> quiet (20000, 0.25f);
    const auto attenuated = render (gain, quiet, quiet, { 256 });
    // The one-pole gain ramp settles within a few parts in 10^5 (single precision).
    EXPECT_NEAR (attenuated.back(), 0.25f * 0.5011872f, 5.0e-6f);
}

TEST (LookaheadLimiter, BuffersOfOtherShapes)
{
    LookaheadLimiter limiter;
    configure (limiter, outputSettings, 44100, 128);
    const int delay = limiter.getLatencySamples();

    // More than two channels: only channels 0 and 1 are limited.
    juce::AudioBuffer<float> wide (6, 300);
    for (int ch = 0; ch < 6; ++ch)
        for (int i = 0; i < 300; ++i)
            wide.setSample (ch, i, 3.0f);
    limiter.process (wide);
    for (int ch = 2; ch < 6; ++ch)
        EXPECT_EQ (wide.getSample (ch, 299), 3.0f);
    EXPECT_LE (std::abs (wide.getSample (0, 299)), 1.0f);
    EXPECT_EQ (wide.getSample (0, delay - 1), 0.0f);

    // A mono buffer is limited as one channel.
    limiter.reset();
    juce::AudioBuffer<float> mono (1, 300);
    for (int i = 0; i < 300; ++i)
        mono.setSample (0, i, 3.0f);
    limiter.process (mono);
    EXPECT_LE (std::abs (mono.getSample (0, 299)), 1.0f);

    // Empty buffers change nothing.
    juce::AudioBuffer<float> empty (2, 0), none (0, 64);
    limiter.process (empty);
    limiter.process (none);

    // Before prepare the buffer is left alone.
    LookaheadLimiter unprepared;
    juce::AudioBuffer<float> untouched (2, 64);
    untouched.clear();
    untouched.setSample (0, 3, 5.0f);
    unprepared.process (untouched);
    EXPECT_EQ (untouched.getSample (0, 3), 5.0f);
}

TEST (LookaheadLimiter, AttackChangeGlidesToTheNewDelay)
{
    LookaheadLimiter limiter;
    configure (limiter, inputSettings, 44100, 512);
    std::vector<float> ramp (2000);
    for (int i = 0; i < 2000; ++i)
        ramp[(size_t) i] = 0.0001f * (float) i;
    auto first = render (limiter, ramp, ramp, { 512 });

    limiter.setAttack (0.003f);
    std::vector<float> more (2000);
    for (int i = 0; i < 2000; ++i)
        more[(size_t) i] = 0.0001f * (float) (2000 + i);
    const auto second = render (limiter, more, more, { 512 });

    // Before the change: delayed by 32; after the glide (136 samples): by 136.
    EXPECT_NEAR (first.back(), 0.0001f * (1999 - 32), 1.0e-6f);
    EXPECT_NEAR (second.back(), 0.0001f * (3999 - 136), 1.0e-6f);
    // During the glide the output moves smoothly (no jump larger than the
    // ramp's own step plus the glide's).
    float largestStep = 0.0f;
    for (size_t i = 1; i < second.size(); ++i)
        largestStep = std::max (largestStep, std::abs (second[i] - second[i - 1]));
    EXPECT_LT (largestStep, 0.0001f * 2.0f);
}

TEST (LookaheadLimiter, HoldKeepsAPeakForEightStageWindows)
{
    // No look-ahead and instant smoothing: the gain follows the hold stages
    // directly. A stage window of W = rint (hold / 8 * rate) samples keeps a
    // single peak for 8 W + 1 samples, whatever the block sizes.
    struct Case { float hold; int rate; int window; };
    const Case cases[] = { { 1.0f / 600.0f, 48000, 10 }, { 0.0005f, 44100, 3 }, { 0.0f, 48000, 0 } };
    for (const auto& c : cases)
    {
        for (auto sizes : { std::initializer_list<int> { 512 }, { 1 }, { 3, 7 }, { 5, 100, 2 } })
        {
            LookaheadLimiter limiter;
            configure (limiter, { 0.0f, 0.0f, 0.0f }, c.rate, 512);
            limiter.setHold (c.hold);
            ASSERT_EQ (limiter.getLatencySamples(), 0);

            std::vector<float> left (400, 0.5f), right (400, -0.5f);
            left[100] = 2.0f;
            const auto out = render (limiter, left, right, sizes);

            const int heldUntil = 100 + 8 * c.window;
            for (int i = 0; i < 400; ++i)
            {
                const float expected = i == 100 ? 1.0f : (i > 100 && i <= heldUntil ? 0.25f : 0.5f);
                ASSERT_EQ (out[(size_t) i], expected) << "window " << c.window << ", sample " << i;
            }
        }
    }
}

TEST (LookaheadLimiter, ResetForgetsAllEarlierInputEvenForALongerLookaheadSetLater)
{
    // Two limiters alike but for what one of them heard before its reset. The
    // look-ahead then grows (from 32 to 1000 samples) at several points after
    // the reset: right away, and once part of the new delay has been written.
    std::vector<float> left (3000), right (3000);
    for (int i = 0; i < 3000; ++i)
    {
        left[(size_t) i] = 0.3f * (float) std::sin (0.011 * i);
        right[(size_t) i] = 0.2f * (float) std::sin (0.007 * i + 1.0);
    }
    std::vector<float> hotLeft (70000), hotRight (70000);
    for (int i = 0; i < 70000; ++i)
    {
        hotLeft[(size_t) i] = hotSignal (0, i);
        hotRight[(size_t) i] = hotSignal (1, i);
    }

    for (int samplesBeforeChange : { 0, 300, 2000 })
    {
        SCOPED_TRACE (samplesBeforeChange);
        LookaheadLimiter heard, fresh;
        configure (heard, inputSettings, 44100, 512);
        configure (fresh, inputSettings, 44100, 512);
        render (heard, hotLeft, hotRight, { 512, 77 });
        heard.reset();

        std::vector<float> outputs[2], rights[2];
        int k = 0;
        for (auto* limiter : { &heard, &fresh })
        {
            const std::vector<float> firstLeft (left.begin(), left.begin() + samplesBeforeChange);
            const std::vector<float> firstRight (right.begin(), right.begin() + samplesBeforeChange);
            outputs[k] = render (*limiter, firstLeft, firstRight, { 512 }, &rights[k]);
            limiter->setAttack (1000.0f / 44100.0f); // a look-ahead of 1000 samples
            const std::vector<float> restLeft (left.begin() + samplesBeforeChange, left.end());
            const std::vector<float> restRight (right.begin() + samplesBeforeChange, right.end());
            const auto rest = render (*limiter, restLeft, restRight, { 512 }, &rights[k]);
            outputs[k].insert (outputs[k].end(), rest.begin(), rest.end());
            ++k;
        }
        ASSERT_EQ (heard.getLatencySamples(), 1000);
        EXPECT_EQ (outputs[0], outputs[1]);
        EXPECT_EQ (rights[0], rights[1]);
    }
}

TEST (LookaheadLimiter, StaggeredHoldMatchesTheScalarHold)
{
    // The hold's vector form (process) against its plain form (processScalar),
    // bit for bit and state for state, over calls of several lengths that
    // carry the state on: windows from one sample up, signals that rise, fall
    // and stand, and values that are not numbers or infinite (the path that
    // keeps NaN) as well as signed zeros.
    using Hold = LookaheadLimiter::SlidingMaximum;
    struct Case
    {
        const char* name;
        uint64_t window;
        float (*signal) (int);
    };
    const Case cases[] = {
        { "sine, window 1", 1, [] (int i) { return (float) std::sin (0.05 * i); } },
        { "sine, window 5", 5, [] (int i) { return (float) std::sin (0.05 * i) * (1.0f + 0.01f * (float) i); } },
        { "impulses, window 12", 12, [] (int i) { return i % 37 == 0 ? 2.0f : (i % 11 == 0 ? -0.5f : 0.0f); } },
        { "decay, window 64", 64, [] (int i) { return (float) std::exp (-0.01 * i) * (i % 2 == 0 ? 1.0f : -1.0f); } },
        { "signed zeros, window 3", 3, [] (int i) { return i % 3 == 0 ? -0.0f : 0.0f; } },
        { "NaN and infinity, window 4", 4, [] (int i) { return i == 20 ? NAN : (i == 45 ? -INFINITY : 0.1f * (float) (i % 9)); } },
    };

    for (const auto& c : cases)
    {
        Hold vector, scalar;
        for (auto* hold : { &vector, &scalar })
        {
            hold->clear();
            hold->stageWindow = c.window;
        }

        int position = 0;
        for (int length : { 1, 3, 7, 8, 9, 100, 513, 2 })
        {
            std::vector<float> a ((size_t) length), b;
            for (int i = 0; i < length; ++i)
                a[(size_t) i] = c.signal (position + i);
            b = a;

            vector.process (a.data(), length);
            scalar.processScalar (b.data(), length);

            for (int i = 0; i < length; ++i)
                ASSERT_EQ (std::memcmp (&a[(size_t) i], &b[(size_t) i], sizeof (float)), 0)
                    << c.name << ", call of " << length << ", sample " << i << ": " << a[(size_t) i] << " / " << b[(size_t) i];
            ASSERT_EQ (std::memcmp (vector.held.data(), scalar.held.data(), sizeof (vector.held)), 0) << c.name << ", held after " << length;
            ASSERT_EQ (vector.counters, scalar.counters) << c.name << ", counters after " << length;
            position += length;
        }
    }
}
