#pragma once

// The bus layouts the plug-in must accept (any input, stereo output) and
// refuse, checked on the processor itself and on the built plug-in as a
// host sees it.

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

namespace BusLayoutCases
{
inline void expectStereoOutputOnly (juce::AudioProcessor& processor)
{
    using CS = juce::AudioChannelSet;
    struct Case { CS in, out; bool accepted; };
    const Case cases[] = {
        { CS::mono(), CS::stereo(), true },
        { CS::stereo(), CS::stereo(), true },
        { CS::disabled(), CS::stereo(), true },
        { CS::create5point1(), CS::stereo(), true },
        { CS::stereo(), CS::mono(), false },
        { CS::mono(), CS::mono(), false },
        { CS::stereo(), CS::create5point1(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}
} // namespace BusLayoutCases
