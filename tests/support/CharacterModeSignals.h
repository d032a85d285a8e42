#pragma once

// Signals and measurements shared by the character-mode and delay tests.

#include <cmath>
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

// True when every sample of channels 0 and 1 is finite and no larger than limit.
inline bool allFiniteAndBelow (const juce::AudioBuffer<float>& buffer, float limit)
{
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float v = buffer.getSample (c, i);
            if (! std::isfinite (v) || std::abs (v) > limit)
                return false;
        }
    return true;
}

// True when two buffers hold bit-identical samples on channels 0 and 1.
inline bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < 2; ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}
} // namespace CharacterModeSignals
