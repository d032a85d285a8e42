#pragma once

// The offline render job behind the tolp-render command: its arguments and
// the run that loads the plug-in, renders and writes the WAV file.
#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <utility>
#include <vector>

namespace TolpHosting
{

struct RenderJob
{
    juce::File plugin;                 // the VST3 bundle to load
    juce::File input;                  // WAV/AIFF input; none renders the demo clip
    juce::File output;                 // the WAV file to write
    double sampleRate = 0.0;           // 0: the input's rate, or 44100 for the demo clip
    int blockSize = 512;
    double demoSeconds = 10.0;
    int bitsPerSample = 24;            // 16, 24, or 32 (floating point)
    bool listParameters = false;
    bool showHelp = false;
    std::vector<std::pair<juce::String, juce::String>> parameters; // ID and value text, in order
};

// Exit codes of a run.
enum ExitCode { exitOk = 0, exitFailed = 1, exitBadArguments = 2 };

// Where a run reports: normal messages, errors, warnings and progress (0 to 1).
struct RenderReporter
{
    std::function<void (const juce::String&)> message;
    std::function<void (const juce::String&)> error;
    std::function<void (const juce::String&)> warning; // the run goes on

    std::function<void (double)> progress;
};

// The command's help text.
juce::String renderUsage();

// Parses command-line arguments (without the program name). Returns false
// with a message for arguments it cannot use.
bool parseRenderArguments (const juce::StringArray& arguments, RenderJob& job, juce::String& error);

// Runs a parsed job and returns its exit code. The output file is written
// through an unfinished file beside it, created before the input is read and
// the plug-in loaded, and only appears once complete; on any failure an
// existing output file is left as it was. A replaced file keeps its
// permissions. An output that is a symbolic link is written through to the
// file it leads to; a folder, any other file that is not a regular file, a
// read-only file and the input file (under any name) are refused.
int runRenderJob (const RenderJob& job, const RenderReporter& reporter);

// For the renderer's process: SIGINT, SIGTERM and SIGHUP remove the
// unfinished output file of the run in progress and end the process with
// exit status 128 + the signal number, as shells report a process the signal
// ended. A signal that is ignored when this is called stays ignored.
void removeUnfinishedOutputOnInterruption();

// The last step of a run: writes a rendering to the job's output as
// runRenderJob does, or refuses a rendering that holds NaN or infinity.
// Returns the exit code.
int writeRendering (const RenderJob& job, const juce::AudioBuffer<float>& rendering, double sampleRate,
                    const RenderReporter& reporter);

} // namespace TolpHosting
