#pragma once

// Hosting helpers shared by the offline renderer and the host-level tests:
// loading a VST3 through JUCE's VST3 hosting, addressing its parameters by
// ID, and rendering audio through it.
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace TolpHosting
{

// Installs an X error handler that reports and carries on. A console host has
// none of its own, and the default one ends the process on harmless errors a
// plug-in's windowing code can raise under a virtual display. Does nothing
// when the X library is not present.
void installXErrorHandler();

// Loads the VST3 bundle (or its shared object) the way a VST3 host does.
// Returns null and fills error when it cannot be loaded.
std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::File& bundle, double sampleRate,
                                                     int blockSize, juce::String& error);

// The plug-in's description as a host reads it (empty name when it fails).
juce::PluginDescription describeVst3 (const juce::File& bundle, juce::String& error);

// The plug-in parameter addressed by an ID such as "noiseMode": a host sees
// names ("Noise Mode"), so the ID is matched against the name without spaces,
// ignoring case. Null when there is none.
juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& plugin, const juce::String& id);

// The ID under which findParameter finds a parameter ("Noise Mode" -> "noiseMode").
juce::String parameterId (const juce::AudioProcessorParameter& parameter);

// The choices of a discrete parameter whose texts are names, else empty.
juce::StringArray choiceNames (const juce::AudioProcessorParameter& parameter);

// The plain range of a numeric parameter, from its texts at both ends.
juce::Range<double> numericRange (const juce::AudioProcessorParameter& parameter);

// Reads a finite decimal number that is the whole of the text (surrounding
// spaces aside). Returns false, leaving value alone, for anything else.
bool parseNumber (const juce::String& text, double& value);

// Sets a parameter from text: a choice name (any case) or, for a numeric
// parameter, a number within its range. Returns false with a message when the
// text is neither.
bool setParameterFromText (juce::AudioProcessorParameter& parameter, const juce::String& text,
                           juce::String& error);

// Prepares the plug-in for playing and makes sure its reported latency is
// the one it announced while being prepared (JUCE's VST3 hosting reads the
// latency before activating the plug-in, so a single prepare reports the
// previous value).
void prepare (juce::AudioPluginInstance& plugin, double sampleRate, int blockSize);

struct RenderSettings
{
    double sampleRate = 44100.0;
    int blockSize = 512;

    // Removes the plug-in's latency from the start and renders as much again
    // at the end, so the output lines up with the input.
    bool compensateLatency = true;

    // Called now and then with the fraction rendered so far.
    std::function<void (double)> progress;
};

// Renders a stereo input through the plug-in offline and returns the output
// (stereo, the input's length). The plug-in is prepared here and released
// afterwards.
juce::AudioBuffer<float> render (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                                 const RenderSettings& settings);

} // namespace TolpHosting
