#include "RenderJob.h"

#include "AudioFileHeader.h"
#include "DemoClip.h"
#include "PluginHost.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TolpHosting
{

namespace
{
constexpr double minimumSampleRate = 8000.0, maximumSampleRate = 768000.0;
constexpr int maximumBlockSize = 65536;

// Reads the input's audio: the frames the file holds, never more, and at most
// its first two channels. Warns when the header announces frames the file
// does not hold, when a damaged size was read around, and when channels are
// left out. Returns an exit code.
int readInput (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRate,
               const RenderReporter& reporter, juce::String& error)
{
    const auto name = file.getFullPathName();
    auto cannotRead = [&] (const juce::String& why, int code)
    {
        error = "cannot read input file " + name + ": " + why;
        return code;
    };

    // Only a regular file is opened: opening a pipe would wait for a writer.
    struct stat info {};
    if (stat (name.toRawUTF8(), &info) != 0)
        return cannotRead (errno == ENOENT ? juce::String ("no such file") : juce::String (std::strerror (errno)), exitFailed);
    if (S_ISDIR (info.st_mode))
        return cannotRead ("it is a folder; name an audio file", exitBadArguments);
    if (! S_ISREG (info.st_mode))
        return cannotRead ("it is not a regular file (a pipe, device or socket); name an audio file", exitBadArguments);

    juce::FileInputStream stream (file);
    if (stream.failedToOpen())
        return cannotRead (stream.getStatus().getErrorMessage(), exitFailed);

    const auto header = readAudioFileHeader (stream);
    if (header.verdict == AudioFileHeader::Verdict::unsupported)
        return cannotRead (header.problem, exitBadArguments);
    if (header.verdict != AudioFileHeader::Verdict::readable)
        return cannotRead (header.problem, exitFailed);

    if (header.sampleRate < minimumSampleRate || header.sampleRate > maximumSampleRate)
    {
        const auto rate = std::abs (header.sampleRate) < 1e18 ? juce::String ((juce::int64) header.sampleRate)
                                                               : juce::String (header.sampleRate);
        return cannotRead ("its sample rate (" + rate + " Hz) is not supported (8000 to 768000 Hz are)", exitFailed);
    }

    if (header.availableFrames > (juce::int64) std::numeric_limits<int>::max() / 2)
        return cannotRead ("it is too long", exitFailed);

    sampleRate = header.sampleRate;
    const int length = (int) header.availableFrames;
    const int channels = juce::jmin (2, header.numChannels);
    auto warn = [&] (const juce::String& text)
    {
        if (reporter.warning)
            reporter.warning ("input file " + name + " " + text);
    };

    for (const auto& text : header.warnings)
        warn (text);

    if (header.availableFrames < header.declaredFrames)
    {
        auto frames = [&] (juce::int64 count)
        {
            return juce::String (count) + " frames (" + juce::String ((double) count / sampleRate, 2) + " s)";
        };
        warn ("is shorter than its header says: the header announces " + frames (header.declaredFrames)
              + ", the file holds " + frames (header.availableFrames) + "; rendering the frames it holds");
    }

    if (header.numChannels > 2)
        warn ("has " + juce::String (header.numChannels) + " channels: rendering the first two and leaving out the other "
              + juce::String (header.numChannels - 2));

    audio.setSize (channels, length);
    if (! readAudioFrames (stream, header, audio))
        return cannotRead (stream.getStatus().failed() ? "read error: " + stream.getStatus().getErrorMessage()
                                                       : juce::String ("it ended while being read"), exitFailed);

    return exitOk;
}

// The unfinished output file of the run in progress, for the signal handler
// below: its path is in place before `unfinishedArmed` is set, and the flag
// is cleared only once the file is gone or has become the output.
char unfinishedPath[PATH_MAX];
std::atomic<bool> unfinishedArmed { false };
static_assert (std::atomic<bool>::is_always_lock_free, "the signal handler reads the flag");

void removeUnfinishedOutputAndExit (int signalNumber)
{
    // Only async-signal-safe calls: the handler may run on any thread, at any point.
    if (unfinishedArmed.load())
        unlink (unfinishedPath);
    _exit (128 + signalNumber);
}

// Whether a process like this one may replace the file. The superuser may
// write to any file, so for it a file without any write permission bit
// counts as read-only: a file protected with chmod a-w stays protected when
// the renderer runs as root, as it often does in CI and containers.
bool mayReplace (const std::string& path, const struct stat& info)
{
    if (geteuid() == 0)
        return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    return faccessat (AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// Where a render's output goes: the output path or, when that is a symbolic
// link, the file the links lead to, and what is there now.
struct OutputTarget
{
    juce::File file;
    juce::String shownName;   // the output as named, and the file it leads to when that differs
    bool exists = false;
    struct stat info {};      // when it exists
};

// Resolves the output and refuses a folder, anything else that is not a
// regular file, a read-only file and the input file under any name. Returns
// an exit code.
int resolveOutput (const juce::File& output, const juce::File& input, OutputTarget& target, juce::String& error)
{
    const auto name = output.getFullPathName();
    std::string path = name.toStdString();
    int links = 0;

    if (path.size() >= PATH_MAX)
    {
        error = "cannot write " + name + ": " + juce::String (std::strerror (ENAMETOOLONG)) + " (the path is "
                + juce::String ((int) path.size()) + " bytes; the system takes paths of up to " + juce::String (PATH_MAX - 1) + ")";
        return exitFailed;
    }

    for (;; ++links)
    {
        // Follow the links in the folders first, so that a relative link
        // target is read from the folder the link is really in.
        const auto slash = path.find_last_of ('/');
        const auto folder = path.substr (0, slash == 0 ? 1 : slash), leaf = path.substr (slash + 1);
        char realFolder[PATH_MAX];
        if (realpath (folder.c_str(), realFolder) == nullptr)
        {
            const auto why = errno;
            error = "cannot write " + name + ": "
                    + (why == ENOENT ? juce::String ("folder does not exist")
                                     : "its folder cannot be used: " + juce::String (std::strerror (why)));
            return exitFailed;
        }
        path = (std::strcmp (realFolder, "/") == 0 ? std::string() : std::string (realFolder)) + "/" + leaf;

        struct stat info {};
        if (lstat (path.c_str(), &info) != 0 || ! S_ISLNK (info.st_mode))
            break;

        char linked[PATH_MAX];
        const auto length = readlink (path.c_str(), linked, sizeof (linked) - 1);
        if (length <= 0 || links == 40)
        {
            error = "cannot write " + name + ": its symbolic links cannot be followed";
            return exitBadArguments;
        }
        linked[length] = 0;
        path = linked[0] == '/' ? std::string (linked) : path.substr (0, path.find_last_of ('/') + 1) + linked;
    }

    target.file = juce::File (juce::String::fromUTF8 (path.c_str()));
    target.shownName = links == 0 ? name : name + " (a link to " + target.file.getFullPathName() + ")";
    const auto& shownTarget = target.shownName;

    auto& outputInfo = target.info;
    if (stat (path.c_str(), &outputInfo) != 0)
    {
        if (errno == ENOENT)
            return exitOk;
        error = "cannot write " + shownTarget + ": " + juce::String (std::strerror (errno));
        return exitFailed;
    }
    target.exists = true;

    if (S_ISDIR (outputInfo.st_mode))
    {
        error = "cannot write " + shownTarget + ": it is a folder; name a file to write";
        return exitBadArguments;
    }

    if (! S_ISREG (outputInfo.st_mode))
    {
        error = "cannot write " + shownTarget + ": it is not a regular file";
        return exitBadArguments;
    }

    struct stat inputInfo {};
    if (input != juce::File() && stat (input.getFullPathName().toRawUTF8(), &inputInfo) == 0
        && inputInfo.st_dev == outputInfo.st_dev && inputInfo.st_ino == outputInfo.st_ino)
    {
        error = "the output " + shownTarget + " is the input file; name another output (the input is left as it is)";
        return exitBadArguments;
    }

    if (! mayReplace (path, outputInfo))
    {
        error = "cannot write " + shownTarget + ": it is read-only; make it writable (chmod u+w) to replace it,"
                " or name another output";
        return exitBadArguments;
    }

    return exitOk;
}

// A render's output: the unfinished file beside the target that the
// rendering is written to, made before the work starts (so that an output
// that cannot be written is found first), and moved over the target once
// complete. Until then the target is untouched, and the unfinished file is
// removed on any failure, and by the signal handler when the run is
// interrupted. One at a time per process.
class OutputFile
{
public:
    OutputFile() = default;
    OutputFile (const OutputFile&) = delete;
    OutputFile& operator= (const OutputFile&) = delete;
    ~OutputFile() { discard(); }

    // Resolves the output and creates the unfinished file. A file that is
    // replaced passes on its permissions (and its owner and group, where the
    // process may set them); a new file gets the usual ones, 0666 less the
    // umask. Returns an exit code.
    int create (const juce::File& output, const juce::File& input, juce::String& error)
    {
        if (const auto code = resolveOutput (output, input, target, error); code != exitOk)
            return code;

        const auto folder = target.file.getParentDirectory().getFullPathName().toStdString();
        std::mt19937 random { std::random_device {}() };
        const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

        int fd = -1;
        for (int attempt = 0; fd < 0 && attempt < 100; ++attempt)
        {
            // A short name, so that it fits wherever the target's name fits.
            auto candidate = folder + "/.tolp-render-";
            for (int i = 0; i < 6; ++i)
                candidate += letters[random() % (sizeof (letters) - 1)];
            if (candidate.size() >= sizeof (unfinishedPath))
            {
                errno = ENAMETOOLONG;
                break;
            }

            std::memcpy (unfinishedPath, candidate.c_str(), candidate.size() + 1);
            unfinishedArmed = true;
            fd = open (candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            const auto why = errno;
            if (fd < 0)
                unfinishedArmed = false;
            else
                unfinished = candidate;
            errno = why;
            if (fd < 0 && why != EEXIST)
                break;
        }

        if (fd < 0)
        {
            error = "cannot write " + target.shownName + ": cannot create a file in its folder: "
                    + juce::String (std::strerror (errno));
            return exitFailed;
        }

        if (target.exists)
        {
            // fchown clears the set-ID bits, so it comes first; it is allowed
            // to fail (only the superuser may give a file to another owner).
            [[maybe_unused]] const auto owned = fchown (fd, target.info.st_uid, target.info.st_gid);
            if (fchmod (fd, target.info.st_mode & 07777) != 0)
            {
                error = "cannot write " + target.shownName + ": cannot give the new file its permissions: "
                        + juce::String (std::strerror (errno));
                close (fd);
                return exitFailed;
            }
        }

        close (fd);
        return exitOk;
    }

    // Writes the audio to the unfinished file and moves it over the target.
    bool write (const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample, juce::String& error)
    {
        const auto fail = [&] (const juce::String& why)
        {
            error = "cannot write " + target.shownName + ": " + why;
            return false;
        };

        {
            auto stream = std::make_unique<juce::FileOutputStream> (juce::File (juce::String::fromUTF8 (unfinished.c_str())));
            if (! stream->openedOk())
                return fail (stream->getStatus().getErrorMessage());

            juce::WavAudioFormat wav;
            auto* file = stream.get();
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (file, sampleRate, (unsigned int) audio.getNumChannels(), bitsPerSample, {}, 0));
            if (writer == nullptr)
                return fail ("the WAV writer refused the format");
            stream.release(); // the writer owns the stream now

            if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()) || ! writer->flush()
                || (file->flush(), file->getStatus().failed()))
                return fail ("write failed: " + (file->getStatus().failed() ? file->getStatus().getErrorMessage()
                                                                             : juce::String ("disk full?")));
        }

        if (rename (unfinished.c_str(), target.file.getFullPathName().toRawUTF8()) != 0)
            return fail ("could not move the finished file into place: " + juce::String (std::strerror (errno)));

        unfinishedArmed = false;
        unfinished.clear();
        return true;
    }

private:
    void discard()
    {
        if (unfinished.empty())
            return;
        unlink (unfinished.c_str());
        unfinishedArmed = false;
        unfinished.clear();
    }

    OutputTarget target;
    std::string unfinished;
};

// The number of samples an integer output cannot hold: those beyond full scale.
juce::int64 samplesBeyondFullScale (const juce::AudioBuffer<float>& audio)
{
    juce::int64 count = 0;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const auto* samples = audio.getReadPointer (ch);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            count += (samples[i] > 1.0f || samples[i] < -1.0f) ? 1 : 0;
    }
    return count;
}

// The index of the first frame with a NaN or an infinite sample in any
// channel, or -1 when every sample is finite.
int firstNonFiniteFrame (const juce::AudioBuffer<float>& audio)
{
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            if (! std::isfinite (audio.getSample (ch, i)))
                return i;
    return -1;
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

// The last step of a run: refuses a rendering that holds NaN or infinity,
// warns when the integer output clips, and writes the file.
int finish (const RenderJob& job, OutputFile& file, const juce::AudioBuffer<float>& rendering, double sampleRate,
            const RenderReporter& reporter)
{
    auto fail = [&] (const juce::String& message, int code)
    {
        if (reporter.error)
            reporter.error (message);
        return code;
    };

    if (const auto frame = firstNonFiniteFrame (rendering); frame >= 0)
        return fail ("the rendering is not finite (NaN or infinity from " + juce::String (frame / sampleRate, 3)
                         + " s on); nothing was written and " + job.output.getFullPathName() + " is left as it was",
                     exitFailed);

    if (const auto clipped = samplesBeyondFullScale (rendering); clipped > 0 && job.bitsPerSample != 32 && reporter.warning)
    {
        const auto total = (juce::int64) rendering.getNumSamples() * rendering.getNumChannels();
        reporter.warning (juce::String (clipped) + " of " + juce::String (total) + " samples ("
                          + juce::String (100.0 * (double) clipped / (double) total, 1) + " %) are beyond full scale"
                          " and are clipped in the " + juce::String (job.bitsPerSample)
                          + "-bit output; --bits 32 (floating point) keeps them");
    }

    juce::String error;
    if (! file.write (rendering, sampleRate, job.bitsPerSample, error))
        return fail (error, exitFailed);

    if (reporter.message)
        reporter.message ("Wrote " + job.output.getFullPathName() + " (" + juce::String (rendering.getNumSamples() / sampleRate, 2)
                          + " s, " + juce::String ((int) sampleRate) + " Hz, " + juce::String (job.bitsPerSample) + "-bit)");
    return exitOk;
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
           "  -i, --input FILE        WAV or AIFF file to process (mono or stereo; of more\n"
           "                          channels the first two are used)\n"
           "  -o, --output FILE       WAV file to write (default: tolp-render.wav); a link\n"
           "                          is written through to its target, a replaced file\n"
           "                          keeps its permissions, a read-only one is refused\n"
           "  -r, --sample-rate HZ    sample rate for the demo clip (8000 to 768000;\n"
           "                          default 44100); with --input it must match the file\n"
           "  -b, --block-size N      samples per processing block (1 to 65536; default 512)\n"
           "  -s, --seconds S         length of the demo clip (default 10; not with --input)\n"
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
    bool secondsGiven = false;

    // A path that ends in / names a folder, never the file to read or write.
    auto fileArgument = [&] (const juce::String& value, const char* what, const char* instead)
    {
        if (value.endsWith ("/"))
        {
            error = juce::String (what) + " \"" + value + "\" ends in / and so names a folder; " + instead;
            return false;
        }
        return true;
    };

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
            if (! takeValue (value) || ! fileArgument (value, "input", "name the file to read")) return false;
            job.input = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }
        else if (option == "-o" || option == "--output")
        {
            if (! takeValue (value) || ! fileArgument (value, "output", "name the file to write")) return false;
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
            secondsGiven = true;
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

    if (secondsGiven && job.input != juce::File())
    {
        error = "--seconds sets the length of the demo clip; with --input the whole file is rendered"
                " (leave out --seconds)";
        return false;
    }

    if (job.output == juce::File())
        job.output = juce::File::getCurrentWorkingDirectory().getChildFile ("tolp-render.wav");

    return true;
}

int writeRendering (const RenderJob& job, const juce::AudioBuffer<float>& rendering, double sampleRate,
                    const RenderReporter& reporter)
{
    OutputFile file;
    juce::String error;
    if (const auto code = file.create (job.output, job.input, error); code != exitOk)
    {
        if (reporter.error)
            reporter.error (error);
        return code;
    }
    return finish (job, file, rendering, sampleRate, reporter);
}

void removeUnfinishedOutputOnInterruption()
{
    for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP })
    {
        // A signal ignored by whoever started the run (nohup, for one) stays ignored.
        struct sigaction current {};
        if (sigaction (signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;

        struct sigaction action {};
        action.sa_handler = removeUnfinishedOutputAndExit;
        sigemptyset (&action.sa_mask);
        sigaction (signalNumber, &action, nullptr);
    }
}

int runRenderJob (const RenderJob& job, const RenderReporter& reporter)
{
    auto fail = [&] (const juce::String& message, int code)
    {
        if (reporter.error)
            reporter.error (message);
        return code;
    };

    // The output first, so that a render that could not be written is not
    // started; then the input, whose rate decides the rendering rate.
    OutputFile file;
    juce::AudioBuffer<float> input;
    double sampleRate = job.sampleRate > 0.0 ? job.sampleRate : 44100.0;
    juce::String error;

    if (! job.listParameters)
    {
        if (const auto code = file.create (job.output, job.input, error); code != exitOk)
            return fail (error, code);

        if (job.input != juce::File())
        {
            double fileRate = 0.0;
            if (const auto code = readInput (job.input, input, fileRate, reporter, error); code != exitOk)
                return fail (error, code);
            if (job.sampleRate > 0.0 && job.sampleRate != fileRate)
                return fail ("the input is at " + juce::String (fileRate) + " Hz; leave out --sample-rate"
                             " (resampling is not supported)", exitBadArguments);
            sampleRate = fileRate;
        }
        else
        {
            input = makeDemoClip (sampleRate, job.demoSeconds);
        }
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

    return finish (job, file, output, sampleRate, reporter);
}

} // namespace TolpHosting
