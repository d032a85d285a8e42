// Entry point of the real-input tests: an X server of this process's own
// (Xvfb, told to pick a free display number), JUCE's message manager for the
// whole run as in a host, and X errors reported instead of ending the process.
#include "hosting/PluginHost.h"
#include "support/PrivateXServer.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
bool onlyListsTests (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], "--gtest_list_tests") == 0)
            return true;

    return false;
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    test_support::PrivateXServer server (TOLP_XVFB);

    if (! onlyListsTests (argc, argv))
    {
        if (! server.start())
        {
            std::fprintf (stderr, "could not start an X server (%s); install Xvfb\n", TOLP_XVFB);
            return 1;
        }

        setenv ("DISPLAY", server.display().c_str(), 1);
    }

    TolpHosting::installXErrorHandler();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
