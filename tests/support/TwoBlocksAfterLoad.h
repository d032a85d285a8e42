#pragma once

// The two blocks the state-damage tests process after each load, through P
// or through the hosted plug-in alike.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdint>

namespace StateLoadTest
{
// Two blocks of 64 samples of a stereo tone (44.1 kHz) from the given
// position on; false when any output sample is not finite.
inline bool processTwoBlocks (juce::AudioProcessor& processor, int64_t& position)
{
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    for (int block = 0; block < 2; ++block)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto s = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (double) (position + i) / 44100.0);
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, -s);
        }
        position += buffer.getNumSamples();
        processor.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                    return false;
    }
    return true;
}
} // namespace StateLoadTest
