#include <gtest/gtest.h>
#include "Processor/PluginProcessor.h"

TEST (ProcessorSmoke, NameAndStereoOutput)
{
    P p;
    EXPECT_EQ (p.getName(), juce::String ("TOLP"));
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
}
