// tolp-render: renders audio offline through the TOLP VST3 plug-in.
#include "hosting/PluginHost.h"
#include "hosting/RenderJob.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <iostream>
#include <unistd.h>

int main (int argc, char** argv)
{
    // The renderer shows nothing, but JUCE's windowing layer, in this program
    // and in the loaded plug-in's own copy, connects to the X server DISPLAY
    // names (":0" when it is unset), and the X library ends the process when
    // that server goes away. A display name without a colon is refused by the
    // X library while it parses the name, before any socket is opened, so
    // nothing here ever connects to a display, and the plug-in, seeing none,
    // never starts its web view's helper.
    setenv ("DISPLAY", "none", 1);

    TolpHosting::removeUnfinishedOutputOnInterruption();

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    TolpHosting::RenderJob job;
    job.plugin = juce::File (TOLP_DEFAULT_VST3_PATH);

    juce::String error;
    if (! TolpHosting::parseRenderArguments (arguments, job, error))
    {
        std::cerr << "tolp-render: " << error << "\n(run tolp-render --help for usage)" << std::endl;
        return TolpHosting::exitBadArguments;
    }

    if (job.showHelp)
    {
        std::cout << TolpHosting::renderUsage();
        return TolpHosting::exitOk;
    }

    TolpHosting::installXErrorHandler();
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    const bool interactive = isatty (STDERR_FILENO) != 0;
    int lastPercent = -1;

    TolpHosting::RenderReporter reporter;
    reporter.message = [] (const juce::String& text) { std::cout << text << std::endl; };
    reporter.error = [] (const juce::String& text) { std::cerr << "tolp-render: " << text << std::endl; };
    reporter.warning = [] (const juce::String& text) { std::cerr << "tolp-render: warning: " << text << std::endl; };

    // Progress for renders long enough to wait for (more than 20 s of audio).
    const double expectedSeconds = job.input == juce::File() ? job.demoSeconds : 0.0;
    const bool longRender = job.input != juce::File()
                                ? job.input.getSize() > (juce::int64) (20 * 44100 * 4)
                                : expectedSeconds > 20.0;
    if (longRender)
        reporter.progress = [&] (double fraction)
        {
            const int percent = (int) (fraction * 100.0);
            if (percent / 5 == lastPercent / 5)
                return;
            lastPercent = percent;
            if (interactive)
                std::cerr << "\rrendering: " << percent << "%" << (percent >= 100 ? "\n" : "") << std::flush;
            else
                std::cerr << "rendering: " << percent << "%" << std::endl;
        };

    return TolpHosting::runRenderJob (job, reporter);
}
