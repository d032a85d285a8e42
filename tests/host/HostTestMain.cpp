// Host-level test entry point: JUCE's message manager exists for the whole
// run, as in a host, and X errors are reported instead of ending the process.
#include "hosting/PluginHost.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    TolpHosting::installXErrorHandler();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
