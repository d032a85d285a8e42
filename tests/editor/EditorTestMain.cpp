// Entry point of the editor tests: JUCE's GUI singletons, a tolerant X error
// handler (a console program has none of its own), and the helper program
// from the build's bundle folder.
#include <gtest/gtest.h>

#include "HelperPlatform.h"

#include <X11/Xlib.h>

namespace
{
    int ignoreXError (::Display*, XErrorEvent*) { return 0; }
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;

    if (webview::isDisplayAvailable())
        XSetErrorHandler (ignoreXError);

    webview::setHelperExecutable (juce::File (TOLP_WEBVIEW_HELPER_PATH));
    return RUN_ALL_TESTS();
}
