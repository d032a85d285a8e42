#pragma once

// Small helpers shared by the processor, parameter and state tests.
#include "Processor/PluginProcessor.h"

#include <gtest/gtest.h>

namespace ProcessorTest
{
// Sets a parameter to a plain (unnormalised) value through the host path.
inline void setParameter (P& p, const juce::String& id, float value)
{
    auto* parameter = p.getValueTreeState().getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// The raw (unnormalised) value of a parameter.
inline float rawValue (P& p, const juce::String& id)
{
    return p.getValueTreeState().getRawParameterValue (id)->load();
}

// A stereo buffer filled with a constant.
inline juce::AudioBuffer<float> constantBuffer (int numSamples, float value, int numChannels = 2)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), value, numSamples);
    return buffer;
}

// A deterministic test signal: two sines per channel at a moderate level.
inline float testSignal (int channel, int64_t index)
{
    const double t = (double) index;
    return (float) (0.3 * std::sin (0.031 * t + channel) + 0.2 * std::sin (0.0071 * t * (channel + 1)));
}

// A processor that runs no activity timer of its own (tests drive the
// activity by hand).
inline std::unique_ptr<P> makeProcessor()
{
    auto p = std::make_unique<P>();
    p->stopActivityTimer();
    return p;
}
} // namespace ProcessorTest
