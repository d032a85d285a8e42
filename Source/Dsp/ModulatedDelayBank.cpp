#include "Dsp/ModulatedDelayBank.h"

void ModulatedDelayBank::prepare (double newSampleRate, int blockSize, int numChannels)
{
    sampleRate = (float) newSampleRate;

    stage1Delays.clear();
    stage2Delays.clear();
    stage1Delays.resize ((size_t) numChannels);
    stage2Delays.resize ((size_t) numChannels);

    maximumDelay = (int) std::ceil (0.02 * (double) sampleRate);
    const juce::dsp::ProcessSpec spec { newSampleRate, (juce::uint32) blockSize, (juce::uint32) numChannels };

    for (size_t c = 0; c < (size_t) numChannels; ++c)
    {
        for (auto* line : { &stage1Delays[c], &stage2Delays[c] })
        {
            line->prepare (spec);
            line->setMaximumDelayInSamples (maximumDelay);
            line->reset();
        }
    }

    stage1Lfo.prepare ((int) newSampleRate, blockSize);
    stage2Lfo.prepare ((int) newSampleRate, blockSize);

    stage1Rate.reset (newSampleRate, 0.05);
    stage1Depth.reset (newSampleRate, 0.5);
    stage2Rate.reset (newSampleRate, 0.05);
    stage2Depth.reset (newSampleRate, 0.1);

    reset();
}

void ModulatedDelayBank::reset()
{
    stage1Lfo.reset();
    stage2Lfo.reset();

    for (auto* ramp : { &stage1Rate, &stage1Depth, &stage2Rate, &stage2Depth })
        ramp->setCurrentAndTargetValue (ramp->getTargetValue());

    for (auto* lines : { &stage1Delays, &stage2Delays })
        for (auto& line : *lines)
            line.reset();
}

void ModulatedDelayBank::process (juce::AudioBuffer<float>& buffer, int waveform)
{
    const int numChannels = juce::jmin (buffer.getNumChannels(), (int) stage1Delays.size());
    const int numSamples = buffer.getNumSamples();
    const float maximum = (float) maximumDelay;
    float* const* channels = buffer.getArrayOfWritePointers();

    for (int i = 0; i < numSamples; ++i)
    {
        const float r1 = stage1Rate.getNextValue();
        const float d1 = stage1Depth.getNextValue();
        const float r2 = stage2Rate.getNextValue();
        const float d2 = stage2Depth.getNextValue();

        stage1Lfo.setRate (r1, false);
        stage2Lfo.setRate (r2, false);

        const float w1 = stage1Enabled ? 0.5f * stage1Lfo.getNextValue (waveform, -1.0f) + 0.5f : 0.0f;
        const float w2 = stage2Enabled ? 0.5f * stage2Lfo.getNextValue (waveform, -1.0f) + 0.5f : 0.0f;

        const float depth1 = d1 * 0.001f * sampleRate;
        const float depth2 = d2 * 0.001f * sampleRate;

        for (int c = 0; c < numChannels; ++c)
        {
            const bool invert = (c == 1 && invertRight);
            const float a = invert ? 1.0f - w1 : w1;
            const float b = invert ? 1.0f - w2 : w2;

            float x = channels[c][i];

            if (stage1Enabled)
            {
                auto& line = stage1Delays[(size_t) c];
                line.pushSample (c, x);
                x = line.popSample (c, juce::jlimit (0.0f, maximum, 0.5f * (depth1 * a + depth1)), true);
            }

            if (stage2Enabled)
            {
                auto& line = stage2Delays[(size_t) c];
                line.pushSample (c, x);
                x = line.popSample (c, juce::jlimit (0.0f, maximum, 0.5f * (depth2 * b + depth2)), true);
            }

            channels[c][i] = x;
        }
    }
}
