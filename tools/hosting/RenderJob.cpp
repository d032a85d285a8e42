#include "RenderJob.h"

#include "DemoClip.h"
#include "PluginHost.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace TolpHosting
{

namespace
{
constexpr double minimumSampleRate = 8000.0, maximumSampleRate = 768000.0;
constexpr int maximumBlockSize = 65536;

bool parseNumber (const juce::String& text, double& value)
{
    const auto t = text.trim();
    if (t.isEmpty() || ! t.containsOnly ("0123456789.eE+-"))
        return false;
    value = t.getDoubleValue();
    return std::isfinite (value);
}

bool readInput (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRate, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = "cannot read input file " + file.getFullPathName() + ": no such file";
        return false;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
    {
        error = "cannot read input file " + file.getFullPathName() + ": not a WAV or AIFF audio file";
        return false;
    }

    if (reader->lengthInSamples > (juce::int64) std::numeric_limits<int>::max() / 2 || reader->numChannels == 0)
    {
        error = "cannot read input file " + file.getFullPathName() + ": unsupported length or channel count";
        return false;
    }

    const int length = (int) reader->lengthInSamples;
    const int channels = (int) juce::jmin (2u, reader->numChannels);
    audio.setSize (channels, length);
    if (! reader->read (&audio, 0, length, 0, true, channels > 1))
    {
        error = "cannot read input file " + file.getFullPathName() + ": read error";
        return false;
    }

    sampleRate = reader->sampleRate;
    return true;
}

bool writeOutput (const juce::File& target, const juce::AudioBuffer<float>& audio, double sampleRate,
                  int bitsPerSample, juce::String& error)
{
    if (! target.getParentDirectory().isDirectory())
    {
        error = "cannot write " + target.getFullPathName() + ": folder does not exist";
        return false;
    }

    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

    {
        auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());
        if (! stream->openedOk())
        {
            error = "cannot write " + target.getFullPathName() + ": " + stream->getStatus().getErrorMessage();
            return false;
        }

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), bitsPerSample, {}, 0));
        if (writer == nullptr)
        {
            error = "cannot write " + target.getFullPathName() + ": the WAV writer refused the format";
            return false;
        }
        stream.release(); // the writer owns the stream now

        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()) || ! writer->flush())
        {
            error = "cannot write " + target.getFullPathName() + ": write failed (disk full?)";
            return false;
        }
    }

    if (! temporary.overwriteTargetFileWithTemporary())
    {
        error = "cannot write " + target.getFullPathName() + ": could not move the finished file into place";
        return false;
    }

    return true;
}

juce::String describeParameter (juce::AudioProcessorParameter& parameter)
{
    juce::String line = "  " + parameterId (parameter).paddedRight (' ', 12) + parameter.getName (64).paddedRight (' ', 12);
    if (const auto choices = choiceNames (parameter); ! choices.isEmpty())
        line << choices.joinIntoString (" | ");
    else
        line << numericRange (parameter).getStart() << " to " << numericRange (parameter).getEnd() << " " << parameter.getLabel();
    line << "  (default " << parameter.getText (parameter.getDefaultValue(), 64) << ")";
    return line;
}
} // namespace

juce::String renderUsage()
{
    return "Usage: tolp-render [options] [id=value ...]\n"
           "\n"
           "Renders audio offline through the TOLP VST3 plug-in, loaded as a VST3 host\n"
           "loads it, and writes a WAV file. Without --input it renders a synthesised\n"
           "demo clip.\n"
           "\n"
           "Options:\n"
           "  -i, --input FILE        WAV or AIFF file to process (mono or stereo)\n"
           "  -o, --output FILE       WAV file to write (default: tolp-render.wav)\n"
           "  -r, --sample-rate HZ    sample rate for the demo clip (8000 to 768000;\n"
           "                          default 44100); with --input it must match the file\n"
           "  -b, --block-size N      samples per processing block (1 to 65536; default 512)\n"
           "  -s, --seconds S         length of the demo clip (default 10)\n"
           "      --bits N            16, 24 or 32 (floating point); default 24\n"
           "      --plugin PATH       the TOLP.vst3 bundle to load\n"
           "      --list-parameters   list the plug-in's parameters and exit\n"
           "  -h, --help              show this text\n"
           "\n"
           "Parameters are set by ID, e.g.  mode=Pizza bake=70 noise=25 noiseMode=\"After Filter\"\n"
           "IDs: mode, bake, modulation, noise, noiseMode, lowCut, highCut.\n";
}

bool parseRenderArguments (const juce::StringArray& arguments, RenderJob& job, juce::String& error)
{
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        auto takeValue = [&] (juce::String& value) -> bool
        {
            if (argument.contains ("="))
            {
                value = argument.fromFirstOccurrenceOf ("=", false, false);
                return true;
            }
            if (i + 1 >= arguments.size())
            {
                error = "option " + argument + " needs a value";
                return false;
            }
            value = arguments[++i];
            return true;
        };

        const auto option = argument.upToFirstOccurrenceOf ("=", false, false);
        juce::String value;

        if (option == "-h" || option == "--help")
            job.showHelp = true;
        else if (option == "--list-parameters")
            job.listParameters = true;
        else if (option == "-i" || option == "--input")
        {
            if (! takeValue (value)) return false;
            job.input = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }
        else if (option == "-o" || option == "--output")
        {
            if (! takeValue (value)) return false;
            job.output = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }
        else if (option == "--plugin")
        {
            if (! takeValue (value)) return false;
            job.plugin = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }
        else if (option == "-r" || option == "--sample-rate")
        {
            if (! takeValue (value)) return false;
            double rate = 0.0;
            if (! parseNumber (value, rate) || rate < minimumSampleRate || rate > maximumSampleRate)
            {
                error = "sample rate must be a number from 8000 to 768000, not \"" + value + "\"";
                return false;
            }
            job.sampleRate = rate;
        }
        else if (option == "-b" || option == "--block-size")
        {
            if (! takeValue (value)) return false;
            double size = 0.0;
            if (! parseNumber (value, size) || size != std::floor (size) || size < 1 || size > maximumBlockSize)
            {
                error = "block size must be a whole number from 1 to 65536, not \"" + value + "\"";
                return false;
            }
            job.blockSize = (int) size;
        }
        else if (option == "-s" || option == "--seconds")
        {
            if (! takeValue (value)) return false;
            double seconds = 0.0;
            if (! parseNumber (value, seconds) || seconds <= 0.0 || seconds > 3600.0)
            {
                error = "demo length must be a number of seconds above 0 and at most 3600, not \"" + value + "\"";
                return false;
            }
            job.demoSeconds = seconds;
        }
        else if (option == "--bits")
        {
            if (! takeValue (value)) return false;
            if (value != "16" && value != "24" && value != "32")
            {
                error = "bits must be 16, 24 or 32, not \"" + value + "\"";
                return false;
            }
            job.bitsPerSample = value.getIntValue();
        }
        else if (argument.startsWith ("-"))
        {
            error = "unknown option " + argument;
            return false;
        }
        else if (argument.contains ("="))
        {
            const auto id = argument.upToFirstOccurrenceOf ("=", false, false).trim();
            if (id.isEmpty())
            {
                error = "parameter setting \"" + argument + "\" has no ID";
                return false;
            }
            job.parameters.emplace_back (id, argument.fromFirstOccurrenceOf ("=", false, false));
        }
        else
        {
            error = "unexpected argument \"" + argument + "\" (parameters are set as id=value)";
            return false;
        }
    }

    if (job.output == juce::File())
        job.output = juce::File::getCurrentWorkingDirectory().getChildFile ("tolp-render.wav");

    return true;
}

int runRenderJob (const RenderJob& job, const RenderReporter& reporter)
{
    auto fail = [&] (const juce::String& message, int code)
    {
        if (reporter.error)
            reporter.error (message);
        return code;
    };

    // The input first: its rate decides the rendering rate.
    juce::AudioBuffer<float> input;
    double sampleRate = job.sampleRate > 0.0 ? job.sampleRate : 44100.0;
    juce::String error;

    if (! job.listParameters)
    {
        if (job.input != juce::File())
        {
            double fileRate = 0.0;
            if (! readInput (job.input, input, fileRate, error))
                return fail (error, exitFailed);
            if (job.sampleRate > 0.0 && job.sampleRate != fileRate)
                return fail ("the input is at " + juce::String (fileRate) + " Hz; leave out --sample-rate"
                             " (resampling is not supported)", exitBadArguments);
            sampleRate = fileRate;
            if (sampleRate < minimumSampleRate || sampleRate > maximumSampleRate)
                return fail ("the input's sample rate " + juce::String (sampleRate) + " Hz is not supported", exitFailed);
        }
        else
        {
            input = makeDemoClip (sampleRate, job.demoSeconds);
        }

        if (! job.output.getParentDirectory().isDirectory())
            return fail ("cannot write " + job.output.getFullPathName() + ": folder does not exist", exitFailed);
    }

    auto plugin = loadVst3 (job.plugin, sampleRate, job.blockSize, error);
    if (plugin == nullptr)
        return fail (error, exitFailed);

    if (job.listParameters)
    {
        if (reporter.message)
        {
            reporter.message ("Parameters of " + plugin->getName() + ":");
            for (auto* parameter : plugin->getParameters())
                if (parameterId (*parameter).isNotEmpty() && parameter->isAutomatable())
                    reporter.message (describeParameter (*parameter));
        }
        return exitOk;
    }

    for (const auto& [id, text] : job.parameters)
    {
        auto* parameter = findParameter (*plugin, id);
        if (parameter == nullptr)
            return fail ("unknown parameter \"" + id + "\" (see --list-parameters)", exitBadArguments);
        if (! setParameterFromText (*parameter, text, error))
            return fail (error, exitBadArguments);
    }

    RenderSettings settings;
    settings.sampleRate = sampleRate;
    settings.blockSize = job.blockSize;
    settings.progress = reporter.progress;
    const auto output = render (*plugin, input, settings);
    plugin.reset();

    if (! writeOutput (job.output, output, sampleRate, job.bitsPerSample, error))
        return fail (error, exitFailed);

    if (reporter.message)
        reporter.message ("Wrote " + job.output.getFullPathName() + " (" + juce::String (output.getNumSamples() / sampleRate, 2)
                          + " s, " + juce::String ((int) sampleRate) + " Hz, " + juce::String (job.bitsPerSample) + "-bit)");
    return exitOk;
}

} // namespace TolpHosting
