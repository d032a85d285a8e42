/*
 * Loads a VST3 plug-in from a bundle, finds and sets its parameters from text, and renders an
 * audio buffer through it offline. loadVst3 goes through describeVst3, so a missing or unloadable
 * bundle comes back as null with the reason in error. Parameters are looked up by a loose form of
 * their names and set through choiceNames or numericRange, both built from the plug-in's own
 * display text. render prepares the plug-in itself and releases it at the end.
 * installXErrorHandler stands apart, logging X errors instead of letting them end the process.
 */
#include "PluginHost.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>

namespace TolpHosting
{

namespace
{
using XErrorHandlerFunction = int (*) (void*, void*);
using XSetErrorHandlerFunction = XErrorHandlerFunction (*) (XErrorHandlerFunction);

// Takes the place of Xlib's default error handler, which ends the process; this one logs the error
// and returns, so the program carries on.
int reportXError (void*, void* event)
{
    // The error code sits after the type, the display pointer, the resource
    // id and the serial number in XErrorEvent.
    struct ErrorEvent { int type; void* display; unsigned long resourceId, serial;
                        unsigned char errorCode, requestCode, minorCode; };
    const auto* e = static_cast<const ErrorEvent*> (event);
    std::fprintf (stderr, "X error %d (request %d) ignored\n", (int) e->errorCode, (int) e->requestCode);
    return 0;
}

juce::String withoutSpaces (const juce::String& s)
{
    // With these characters dropped, "Dry-Wet" and "dry wet" become "DryWet" and "drywet", which
    // then compare equal ignoring case.
    return s.removeCharacters (" \t_-");
}

bool isNumber (const juce::String& text)
{
    double value = 0.0;
    return parseNumber (text, value);
}
} // namespace

bool parseNumber (const juce::String& text, double& value)
{
    // Decimal notation only (no hexadecimal, "inf" or "nan"), and the whole
    // text: "5-3" or "5e" is not a number with something after it.
    const auto t = text.trim();
    if (t.isEmpty() || ! t.containsOnly ("0123456789.eE+-"))
        return false;

    const auto utf8 = t.toStdString();
    char* end = nullptr;
    const double parsed = std::strtod (utf8.c_str(), &end);
    // "5-3" leaves end at the '-', and "1e999" overflows strtod to infinity, so both are refused;
    // on any refusal value is left as it was.
    if (end != utf8.c_str() + utf8.size() || ! std::isfinite (parsed))
        return false;

    value = parsed;
    return true;
}

void installXErrorHandler()
{
    // Looked up at run time, so where libX11 cannot be opened nothing is installed and the call
    // just returns.
    void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (x11 == nullptr)
        return;

    if (auto set = reinterpret_cast<XSetErrorHandlerFunction> (dlsym (x11, "XSetErrorHandler")))
        set (reportXError);
}

juce::PluginDescription describeVst3 (const juce::File& bundle, juce::String& error)
{
    if (! bundle.exists())
    {
        error = "plug-in not found: " + bundle.getFullPathName();
        return {};
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    // A bundle can hold several plug-in types; only the first one found is used.
    format.findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
    {
        error = "not a loadable VST3 plug-in: " + bundle.getFullPathName();
        return {};
    }

    return *found.getFirst();
}

std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::File& bundle, double sampleRate,
                                                     int blockSize, juce::String& error)
{
    const auto description = describeVst3 (bundle, error);
    // describeVst3 signals failure with an empty description, having already set error.
    if (description.name.isEmpty())
        return {};

    juce::VST3PluginFormat format;
    juce::String message;
    auto instance = format.createInstanceFromDescription (description, sampleRate, blockSize, message);

    // error is only written on failure; on success it keeps whatever the caller passed in.
    if (instance == nullptr)
        error = "could not load " + bundle.getFullPathName() + (message.isNotEmpty() ? ": " + message : juce::String());

    return instance;
}

juce::String parameterId (const juce::AudioProcessorParameter& parameter)
{
    // Example: "Dry Wet Mix" gives "dryWetMix", which findParameter matches back to the name
    // because it ignores case, spaces, tabs, underscores and hyphens.
    const auto words = juce::StringArray::fromTokens (parameter.getName (256), " ", "");
    juce::String id;
    for (int i = 0; i < words.size(); ++i)
        id << (i == 0 ? words[i].toLowerCase() : words[i].substring (0, 1).toUpperCase() + words[i].substring (1));
    return id;
}

juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& plugin, const juce::String& id)
{
    // The first parameter whose loose name matches wins; no match gives nullptr.
    for (auto* parameter : plugin.getParameters())
        if (withoutSpaces (parameter->getName (256)).equalsIgnoreCase (withoutSpaces (id)))
            return parameter;

    return nullptr;
}

juce::StringArray choiceNames (const juce::AudioProcessorParameter& parameter)
{
    const int steps = parameter.getNumSteps();
    // Only discrete parameters with 2 to 64 steps can be offered as named choices; every other
    // parameter is treated as numeric.
    if (! parameter.isDiscrete() || steps < 2 || steps > 64)
        return {};

    juce::StringArray names;
    // Step i sits at normalised value i / (steps - 1): with 3 steps, 0, 0.5 and 1.
    for (int i = 0; i < steps; ++i)
        names.add (parameter.getText ((float) i / (float) (steps - 1), 256));

    // If any step's text reads as a number, such as "12", the parameter counts as numeric rather
    // than as a list of choices.
    for (const auto& name : names)
        if (isNumber (name))
            return {};

    return names;
}

juce::Range<double> numericRange (const juce::AudioProcessorParameter& parameter)
{
    // The bounds come from the display text at both ends, read by getDoubleValue, which takes the
    // leading number: "-24 dB" gives -24.
    return { parameter.getText (0.0f, 256).getDoubleValue(), parameter.getText (1.0f, 256).getDoubleValue() };
}

bool setParameterFromText (juce::AudioProcessorParameter& parameter, const juce::String& text,
                           juce::String& error)
{
    const auto name = parameter.getName (256);

    if (const auto choices = choiceNames (parameter); ! choices.isEmpty())
    {
        // Matched ignoring case; the index maps back onto the same i / (size - 1) grid that
        // choiceNames read.
        const int index = choices.indexOf (text.trim(), true);
        if (index < 0)
        {
            error = "\"" + text + "\" is not a choice of " + name + " (" + choices.joinIntoString (", ") + ")";
            return false;
        }
        parameter.setValue ((float) index / (float) (choices.size() - 1));
        return true;
    }

    double value = 0.0;
    if (! parseNumber (text, value))
    {
        error = "\"" + text + "\" is not a number (" + name + ")";
        return false;
    }

    const auto range = numericRange (parameter);
    // The check is in display units, against the text bounds, before the plug-in converts the text
    // itself.
    if (value < range.getStart() || value > range.getEnd())
    {
        error = juce::String (value) + " is out of range for " + name + " ("
                + juce::String (range.getStart()) + " to " + juce::String (range.getEnd()) + ")";
        return false;
    }

    parameter.setValue (juce::jlimit (0.0f, 1.0f, parameter.getValueForText (text.trim())));
    return true;
}

void prepare (juce::AudioPluginInstance& plugin, double sampleRate, int blockSize)
{
    plugin.setRateAndBufferSizeDetails (sampleRate, blockSize);
    plugin.prepareToPlay (sampleRate, blockSize);
    plugin.releaseResources();
    plugin.prepareToPlay (sampleRate, blockSize);
}

juce::AudioBuffer<float> render (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                                 const RenderSettings& settings)
{
    const int blockSize = juce::jmax (1, settings.blockSize);
    const int length = input.getNumSamples();

    plugin.setNonRealtime (true);
    prepare (plugin, settings.sampleRate, blockSize);

    // Latency is compensated by rendering that many extra samples, fed with silence past the
    // input's end, and dropping the same number from the start of the output.
    const int latency = settings.compensateLatency ? juce::jmax (0, plugin.getLatencySamples()) : 0;
    const int total = length + latency;
    // At least stereo, and wide enough for every input and output channel; channels past the first
    // two get silence in and are discarded on the way out.
    const int channels = juce::jmax (2, plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());

    juce::AudioBuffer<float> output (2, length);
    output.clear();
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;

    double lastReported = -1.0;
    for (int position = 0; position < total; position += blockSize)
    {
        const int n = juce::jmin (blockSize, total - position);
        // With avoidReallocating set, the last and shorter block shrinks the buffer without a new
        // allocation.
        block.setSize (channels, n, false, false, true);
        block.clear();

        for (int ch = 0; ch < juce::jmin (2, channels); ++ch)
        {
            // A mono input feeds both plug-in channels from its only channel; an input with no
            // channels leaves source at -1 and the block silent.
            const int source = juce::jmin (ch, input.getNumChannels() - 1);
            const int available = juce::jlimit (0, n, length - position);
            if (source >= 0 && available > 0)
                block.copyFrom (ch, 0, input, source, position, available);
        }

        plugin.processBlock (block, midi);
        // The plug-in may write MIDI into the buffer; clearing it keeps each block's MIDI input
        // empty.
        midi.clear();

        // Output sample i lands at i - latency.
        const int firstOut = position - latency;
        const int skip = juce::jmax (0, -firstOut);
        // Example with length 1000, latency 64 and blocks of 512: the first block fills output 0
        // to 447 from its samples 64 to 511, the second fills 448 to 959, and the last, 40 samples
        // long, fills 960 to 999.
        const int count = juce::jmin (n - skip, length - (firstOut + skip));
        if (count > 0)
            for (int ch = 0; ch < 2; ++ch)
                output.copyFrom (ch, firstOut + skip, block, ch, skip, count);

        if (settings.progress)
        {
            const double done = (double) (position + n) / (double) total;
            // Progress is reported in steps of at least one percent, and always once at the end.
            if (done - lastReported >= 0.01 || position + n >= total)
            {
                settings.progress (done);
                lastReported = done;
            }
        }
    }

    plugin.releaseResources();
    return output;
}

} // namespace TolpHosting
