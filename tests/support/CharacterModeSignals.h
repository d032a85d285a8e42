#pragma once

// Signals and measurements shared by the character-mode and delay tests.

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

namespace CharacterModeSignals
{
// Fills channels 0 and 1 with independent uniform noise of the given peak.
inline void fillNoise (juce::AudioBuffer<float>& buffer, juce::Random& random, float peak)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, peak * (2.0f * random.nextFloat() - 1.0f));
}

// A sine of the given frequency and amplitude on both channels, starting at sample offset.
inline void fillSine (juce::AudioBuffer<float>& buffer, double frequency, double sampleRate, float amplitude, long offset = 0)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto value = (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * frequency * (double) (offset + i) / sampleRate));
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.setSample (c, i, value);
    }
}

// Amplitude of one frequency in a signal (a single-bin Fourier sum over whole periods).
inline double toneAmplitude (const std::vector<float>& signal, double frequency, double sampleRate)
{
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < signal.size(); ++i)
    {
        const double phase = juce::MathConstants<double>::twoPi * frequency * (double) i / sampleRate;
        re += signal[i] * std::cos (phase);
        im += signal[i] * std::sin (phase);
    }
    return 2.0 * std::sqrt (re * re + im * im) / (double) signal.size();
}

// True when two buffers hold bit-identical samples on channels 0 and 1.
inline bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < 2; ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

// Runs a whole two-channel signal through a mode in blocks, setting bake and
// modulation (when given) before each block.
template <typename Mode>
void runBlocks (Mode& mode, juce::AudioBuffer<float>& signal, int blockSize,
                const std::function<float (int)>& bakeAt = nullptr, const std::function<float (int)>& modulationAt = nullptr)
{
    for (int start = 0, block = 0; start < signal.getNumSamples(); start += blockSize, ++block)
    {
        const int n = std::min (blockSize, signal.getNumSamples() - start);
        juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), 2, start, n);
        if (bakeAt)
            mode.setBake (bakeAt (block));
        if (modulationAt)
            mode.setModulation (modulationAt (block));
        mode.process (view);
    }
}

// Four seconds of noise and a loud sine through a freshly prepared mode while
// bake sweeps 0 to 1 and back and the modulation moves every block. Returns
// the largest output magnitude, or infinity when any sample is not finite.
template <typename Mode>
float peakOfAutomatedRun (int sampleRate)
{
    constexpr int blockSize = 256;
    Mode mode;
    mode.prepare (sampleRate, blockSize, 2);
    mode.reset();

    juce::Random random (sampleRate);
    juce::AudioBuffer<float> signal (2, 4 * sampleRate);
    fillNoise (signal, random, 0.4f);
    for (int i = 0; i < signal.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            signal.addSample (c, i, 0.5f * (float) std::sin (0.07 * i));

    const int blocks = signal.getNumSamples() / blockSize;
    runBlocks (mode, signal, blockSize,
               [blocks] (int b) { return 1.0f - std::abs (1.0f - 2.0f * (float) b / (float) blocks); },
               [] (int b) { return 0.5f + 0.5f * (float) std::sin (0.05 * b); });

    float peak = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < signal.getNumSamples(); ++i)
        {
            const float v = signal.getSample (c, i);
            if (! std::isfinite (v))
                return std::numeric_limits<float>::infinity();
            peak = std::max (peak, std::abs (v));
        }
    return peak;
}

// Feeds two instances of a mode the same blocks of varying length (an empty one
// among them) with the same bake and modulation. Returns the first block whose
// outputs differ in any bit, or -1.
template <typename Mode>
int firstDifferingBlock (int sampleRate, int blockSize)
{
    Mode a, b;
    a.prepare (sampleRate, blockSize, 2);
    b.prepare (sampleRate, blockSize, 2);
    a.reset();
    b.reset();
    juce::Random random (4);
    for (int block = 0; block < 200; ++block)
    {
        const int n = block % 50 == 7 ? 0 : 1 + (block * 37) % blockSize;
        juce::AudioBuffer<float> x (2, n), y (2, n);
        fillNoise (x, random, 0.8f);
        y.makeCopyOf (x);
        const float bake = (float) ((block / 10) % 11) / 10.0f;
        const float modulation = (float) (block % 7) / 6.0f;
        for (auto* mode : { &a, &b })
        {
            mode->setBake (bake);
            mode->setModulation (modulation);
        }
        a.process (x);
        b.process (y);
        if (! bitIdentical (x, y))
            return block;
    }
    return -1;
}

// Places a unit click on both channels every `spacing` samples, starting at `spacing`.
inline void fillClicks (juce::AudioBuffer<float>& buffer, int spacing)
{
    buffer.clear();
    for (int i = spacing; i < buffer.getNumSamples(); i += spacing)
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, i, 1.0f);
}

// For each click at or after `from`, the lag (in samples) of the strongest
// response of one channel within [earliest, latest] after the click, and its sign.
struct Echo
{
    int lag;
    float value;
};
inline std::vector<Echo> echoesAfterClicks (const juce::AudioBuffer<float>& output, int channel, int spacing, int from, int earliest, int latest)
{
    std::vector<Echo> echoes;
    for (int click = spacing; click + latest < output.getNumSamples(); click += spacing)
    {
        if (click < from)
            continue;
        Echo best { earliest, 0.0f };
        for (int lag = earliest; lag <= latest; ++lag)
        {
            const float v = output.getSample (channel, click + lag);
            if (std::abs (v) > std::abs (best.value))
                best = { lag, v };
        }
        echoes.push_back (best);
    }
    return echoes;
}
} // namespace CharacterModeSignals
