// The renderer's input side, run as a user runs it: the built tolp-render on
// real files, each run in a folder of its own and killed if it outlives a
// generous limit, so that a hang fails the test instead of stalling it.
#include "CraftedAudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// environ is handed to posix_spawn so each renderer run inherits the test's environment.
extern char** environ;

namespace
{
// A render of a few hundred frames takes a fraction of a second; this only
// bounds a run that does not end.
constexpr auto runLimit = std::chrono::seconds (60);

// One run of tolp-render: input in.* and output out.wav in its own folder,
// bypassed and written as 32-bit floats, so the output shows exactly which
// input frames were read.
struct RenderRun
{
    juce::String label;      // names the case in failures
    juce::File folder, input;
    juce::String inputEntry;  // the input's entry in the folder; empty: the input's name
    // 0 means no process: the run was never started or posix_spawn failed.
    pid_t pid = 0;
    // Set by start(); runAll kills the run once this time has passed.
    std::chrono::steady_clock::time_point deadline;
    // Filled by waitpid and read through the W* macros.
    int status = 0;
    // timedOut marks a run killed at its deadline; skipped marks a run never started because an
    // earlier one hung.
    bool timedOut = false, skipped = false;

    juce::File output() const { return folder.getChildFile ("out.wav"); }
    // The stderr capture sits beside the case folder (for example case-3.stderr), not inside it,
    // so it never counts as a file left in the folder.
    juce::File errorFile() const { return folder.getSiblingFile (folder.getFileName() + ".stderr"); }
    juce::String errors() const { return errorFile().loadFileAsString(); }

    // Standard input comes from /dev/null so a read of stdin cannot wait for input, standard
    // output is discarded, and standard error is truncated into the error file.
    void start()
    {
        const std::string program = TOLP_RENDER_PATH, in = input.getFullPathName().toStdString(),
                          out = output().getFullPathName().toStdString(), plugin = TOLP_VST3_PATH,
                          errorPath = errorFile().getFullPathName().toStdString();
        const char* argv[] = { program.c_str(), "-i", in.c_str(), "-o", out.c_str(), "--bits", "32",
                               "--plugin", plugin.c_str(), "bypass=On", nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // posix_spawn takes the program path as given, without searching PATH; on failure pid is
        // reset to 0 so runAll does not wait on it and problems() reports it.
        const auto result = posix_spawn (&pid, program.c_str(), &actions, nullptr, const_cast<char* const*> (argv), environ);
        posix_spawn_file_actions_destroy (&actions);
        if (result != 0)
            pid = 0;
        deadline = std::chrono::steady_clock::now() + runLimit;
    }

    // What went wrong with the run as such: a hang, a crash, an exit code
    // other than 0, 1 or 2, a refusal without a message, or files left in
    // its folder; empty when nothing.
    juce::String problems() const
    {
        // The checks return early in this order because for a skipped, unstarted, killed or
        // signalled run the exit status carries no exit code.
        if (skipped)
            return "not run: an earlier run did not end";
        if (pid == 0)
            return "could not start " TOLP_RENDER_PATH;
        if (timedOut)
            return "did not end within " + juce::String ((int) runLimit.count()) + " s and was killed";
        if (WIFSIGNALED (status))
            return "ended by signal " + juce::String (WTERMSIG (status)) + " (" + juce::String (strsignal (WTERMSIG (status))) + ")";

        const auto code = WEXITSTATUS (status);
        juce::String text;
        // Codes 0, 1 and 2 are the ones the tests expect: 0 for a rendering, 1 and 2 for refusals.
        if (code != 0 && code != 1 && code != 2)
            text << "exit code " << code << "; ";
        // Any non-zero exit must leave standard error beginning with the renderer's own prefix.
        if (code != 0 && ! errors().startsWith ("tolp-render: "))
            text << "refused without a message: \"" << errors() << "\"; ";

        // The folder may hold the input's entry and, after exit 0, out.wav. For the
        // path-through-a-file case the input names in/x.wav, which is not an entry, so inputEntry
        // names in instead.
        juce::StringArray expected { inputEntry.isNotEmpty() ? inputEntry : input.getFileName() };
        if (code == 0)
            expected.add ("out.wav");
        for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            if (! expected.contains (entry.getFileName()))
                text << "left " << entry.getFileName() << " in the folder; ";
        // A success must leave a real file, not only an absence of errors.
        if (code == 0 && ! output().existsAsFile())
            text << "exit 0 without an output; ";
        return text;
    }

    // -1 for a run that was killed, skipped or never started; it cannot equal a real exit code.
    int exitCode() const { return WIFEXITED (status) ? WEXITSTATUS (status) : -1; }
};

// Runs every case, a few at a time, and returns when all have ended. After
// a run that did not end, no more are started.
void runAll (std::vector<RenderRun>& runs)
{
    bool hung = false;
    // At most three runs at once and at least one; hardware_concurrency may report 0, which jlimit
    // raises to 1.
    const auto parallel = (size_t) juce::jlimit (1, 3, (int) std::thread::hardware_concurrency());
    std::vector<RenderRun*> active;
    size_t next = 0;

    while (next < runs.size() || ! active.empty())
    {
        while (active.size() < parallel && next < runs.size())
        {
            // Once a run has hung, every later run is marked skipped and not started; its pid
            // stays 0, so it never enters the active list.
            runs[next].skipped = hung;
            if (! hung)
                runs[next].start();
            // A run whose spawn failed also has pid 0 and is left out, since there is nothing to
            // wait for.
            if (runs[next].pid != 0)
                active.push_back (&runs[next]);
            ++next;
        }

        bool ended = false;
        for (auto it = active.begin(); it != active.end();)
        {
            auto& run = **it;
            // With WNOHANG, 0 means still running. Any other result, an error of -1 included,
            // counts as ended and removes the run from the active list.
            auto result = waitpid (run.pid, &run.status, WNOHANG);
            if (result == 0 && std::chrono::steady_clock::now() > run.deadline)
            {
                // The blocking waitpid after SIGKILL reaps the child, so no zombie is left and its
                // status records the signal; hung then stops further starts.
                kill (run.pid, SIGKILL);
                result = waitpid (run.pid, &run.status, 0);
                run.timedOut = hung = true;
            }
            if (result != 0)
            {
                it = active.erase (it);
                ended = true;
            }
            else
                ++it;
        }
        // The loop sleeps only when nothing ended in this pass, so freed slots are refilled at
        // once; otherwise it polls every 2 ms.
        if (! ended)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The released input stream passes to the reader, which is asked to delete it.
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
}

juce::AudioBuffer<float> readAll (juce::AudioFormatReader& reader, int channels)
{
    // The last two arguments ask for the reader's left channel and, when more than one channel is
    // wanted, its right.
    juce::AudioBuffer<float> audio (channels, (int) reader.lengthInSamples);
    reader.read (&audio, 0, audio.getNumSamples(), 0, true, channels > 1);
    return audio;
}

// The frames of the output that differ from the crafted pattern, as text;
// empty when they all match.
juce::String patternMismatch (const RenderRun& run)
{
    // Bypassed 32-bit float output must equal the crafted pattern exactly, so samples are compared
    // with != and not a tolerance; the first differing frame is reported.
    auto reader = openWav (run.output());
    if (reader == nullptr)
        return "the output is not a WAV file";
    const auto audio = readAll (*reader, (int) reader->numChannels);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (audio.getSample (ch, i) != expectedSample (ch, i))
                return "channel " + juce::String (ch) + " frame " + juce::String (i) + " is " + juce::String (audio.getSample (ch, i))
                       + ", not " + juce::String (expectedSample (ch, i));
    return {};
}

class RenderInputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets its own temporary root, holding every case folder and stderr capture;
        // TearDown removes it all.
        root = juce::File::createTempFile ("tolp-render-input");
        root.createDirectory();
    }

    void TearDown() override { root.deleteRecursively(); }

    void add (const juce::String& label, const juce::String& inputName, const juce::MemoryBlock& bytes)
    {
        RenderRun run;
        run.label = label;
        // Folders are numbered by position in runs, so case-N belongs to runs[N], and the tests
        // match their case tables to runs by that same index.
        run.folder = root.getChildFile ("case-" + juce::String ((int) runs.size()));
        run.folder.createDirectory();
        run.input = run.folder.getChildFile (inputName);
        run.input.replaceWithData (bytes.getData(), bytes.getSize());
        runs.push_back (run);
    }

    juce::File root;
    std::vector<RenderRun> runs;
};
} // namespace

TEST_F (RenderInputTest, EveryShapeOfInputRendersTheFramesItHolds)
{
    // Wide frames (more bytes than the framework's readers take in a step),
    // sizes of 0 left by an unfinished header, and AIFF counts of 2^31 and
    // more: each renders its frames, with a warning naming what was read around.
    struct Case { const char* name; juce::MemoryBlock bytes; int frames; const char* warning; };
    // Builds a crafted AIFF, applies the row's change to it and returns its bytes.
    auto aiff = [] (auto change) { CraftedAiff a; change (a); return a.bytes(); };
    // frames is the expected output length; a null warning means standard error must stay empty.
    const Case cases[] = {
        { "wide-16-bit.wav", craftWav ([] (CraftedWav& w) { w.channels = 2881; w.heldFrames = 3; }), 3,
          "has 2881 channels: rendering the first two and leaving out the other 2879" },
        { "wide-float.wav", craftWav ([] (CraftedWav& w) { w.tag = 3; w.bits = 32; w.channels = 1441; w.heldFrames = 3; }), 3,
          "has 1441 channels" },
        { "wide-24-bit-rf64.wav", craftWav ([] (CraftedWav& w) { w.rf64 = true; w.bits = 24; w.channels = 2000; w.heldFrames = 3; }), 3,
          "has 2000 channels" },
        { "wide.aiff", aiff ([] (CraftedAiff& a) { a.channels = 3000; a.heldFrames = a.declaredFrames = 3; }), 3,
          "has 3000 channels" },
        { "rf64-ds64-size-0.wav", craftWav ([] (CraftedWav& w) { w.rf64 = true; w.heldFrames = 1000; w.ds64Bytes = 0; w.dataChunkSize = 4000; }),
          1000, "gives a data size of 0 in its \"ds64\" chunk: reading the data chunk's own size (4000 bytes)" },
        { "rf64-no-size.wav", craftWav ([] (CraftedWav& w) { w.rf64 = true; w.ds64Bytes = 0; }), 300,
          "gives a data size of 0 in its \"ds64\" chunk while 1200 bytes follow: reading them to the end of the file" },
        { "data-size-0.wav", craftWav ([] (CraftedWav& w) { w.declaredBytes = 0; }), 300,
          "gives a data size of 0 while 1200 bytes follow" },
        { "riff-size-0.wav", craftWav ([] (CraftedWav& w) { w.riffSize = 0; }), 300,
          "has a damaged RIFF size (0 bytes, less than its chunks take): reading on to the end of the file" },
        { "form-size-0.aiff", aiff ([] (CraftedAiff& a) { a.formSize = 0; }), 300, "has a damaged FORM size (0 bytes" },
        { "form-size-2^31.aiff", aiff ([] (CraftedAiff& a) { a.formSize = 0x80000000; }), 300, nullptr },
        { "form-size-ffffffff.aiff", aiff ([] (CraftedAiff& a) { a.formSize = 0xffffffff; }), 300, nullptr },
        { "frames-2^31.aiff", aiff ([] (CraftedAiff& a) { a.declaredFrames = 0x80000000; }), 300,
          "the header announces 2147483648 frames (48695.77 s), the file holds 300 frames (0.01 s)" },
        { "frames-ffffffff.aiff", aiff ([] (CraftedAiff& a) { a.declaredFrames = 0xffffffff; }), 300,
          "the header announces 4294967295 frames" },
        { "frames-0.aiff", aiff ([] (CraftedAiff& a) { a.declaredFrames = 0; a.soundSize = 8 + 1200; }), 300,
          "gives a frame count of 0 while its sound data chunk holds 300 frames" },
        { "sound-size-0.aiff", aiff ([] (CraftedAiff& a) { a.soundSize = 0; }), 300,
          "gives its sound data chunk a size of 0 bytes while 1200 bytes of sound follow" },
        { "sowt.aifc", aiff ([] (CraftedAiff& a) { a.compression = "sowt"; }), 300, nullptr },
        { "fl32.aifc", aiff ([] (CraftedAiff& a) { a.compression = "fl32"; }), 300, nullptr },
        { "float.wav", craftWav ([] (CraftedWav& w) { w.tag = 3; w.bits = 32; }), 300, nullptr },
        { "32-bit.wav", craftWav ([] (CraftedWav& w) { w.bits = 32; }), 300, nullptr },
    };

    for (const auto& c : cases)
        add (c.name, c.name, c.bytes);
    runAll (runs);

    for (size_t n = 0; n < runs.size(); ++n)
    {
        const auto& run = runs[n];
        const auto& c = cases[n];
        EXPECT_EQ (run.problems(), "") << c.name;
        // Asserted, because the output checks below need a rendered file.
        ASSERT_EQ (run.exitCode(), 0) << c.name << ": " << run.errors();

        const auto warnings = run.errors();
        if (c.warning == nullptr)
            EXPECT_EQ (warnings, "") << c.name;
        else
            EXPECT_TRUE (warnings.contains ("tolp-render: warning: input file " + run.input.getFullPathName() + " ")
                         && warnings.contains (c.warning)) << c.name << ": " << warnings;

        auto reader = openWav (run.output());
        ASSERT_NE (reader, nullptr) << c.name;
        // The output has two channels whatever the input holds, as with the 2881-channel row,
        // whose warning says only the first two are rendered.
        EXPECT_EQ (reader->numChannels, 2u) << c.name;
        EXPECT_EQ (reader->lengthInSamples, c.frames) << c.name;
        EXPECT_EQ (patternMismatch (run), "") << c.name;
    }
}

TEST_F (RenderInputTest, EveryEncodingDecodesAsTheFrameworkReadsIt)
{
    // The renderer decodes samples itself; bypassed, its output must match
    // the framework's readers bit for bit, on files those readers can take.
    struct Case { const char* name; bool aiff; int bits; }; // 32 bits: the framework writes floating point
    const Case cases[] = {
        { "8-bit.wav", false, 8 },   { "16-bit.wav", false, 16 }, { "24-bit.wav", false, 24 },
        { "float.wav", false, 32 },  { "8-bit.aiff", true, 8 },
        { "16-bit.aiff", true, 16 }, { "24-bit.aiff", true, 24 },
    };

    // A fixed seed gives the same source on every run.
    juce::Random random (20261215);
    // Three channels, so the renderer receives more than it renders and must keep the first two as
    // the framework's reader does.
    juce::AudioBuffer<float> source (3, 500);
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 500; ++i)
            source.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

    std::vector<juce::AudioBuffer<float>> expected;
    for (const auto& c : cases)
    {
        std::unique_ptr<juce::AudioFormat> format;
        if (c.aiff)
            format = std::make_unique<juce::AiffAudioFormat>();
        else
            format = std::make_unique<juce::WavAudioFormat>();

        juce::MemoryBlock bytes;
        {
            // The writer lives in its own scope so that it is destroyed, finishing and flushing
            // the file into bytes, before a reader opens them.
            std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (
                new juce::MemoryOutputStream (bytes, false), 48000.0, 3, c.bits, {}, 0));
            ASSERT_NE (writer, nullptr) << c.name;
            writer->writeFromAudioSampleBuffer (source, 0, 500);
        }
        std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (new juce::MemoryInputStream (bytes, false), true));
        ASSERT_NE (reader, nullptr) << c.name;
        // The expectation is the framework's decoding of the same bytes, not the source buffer, so
        // 8-, 16- and 24-bit quantisation appears on both sides.
        expected.push_back (readAll (*reader, 2));
        add (c.name, c.name, bytes);
    }
    runAll (runs);

    for (size_t n = 0; n < runs.size(); ++n)
    {
        ASSERT_EQ (runs[n].problems(), "") << cases[n].name;
        ASSERT_EQ (runs[n].exitCode(), 0) << cases[n].name << ": " << runs[n].errors();
        auto reader = openWav (runs[n].output());
        ASSERT_NE (reader, nullptr);
        const auto output = readAll (*reader, 2);
        ASSERT_EQ (output.getNumSamples(), 500) << cases[n].name;
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (std::memcmp (output.getReadPointer (ch), expected[n].getReadPointer (ch), 500 * sizeof (float)), 0)
                << cases[n].name << " channel " << ch;
    }
}

TEST_F (RenderInputTest, InputsThatCannotBeRenderedAreRefusedSayingWhy)
{
    namespace fs = std::filesystem;
    // Copies the given bytes over the crafted AIFF's sample rate field, leaving the rest of the
    // file intact.
    auto aiffRate = [] (std::initializer_list<juce::uint8> rate)
    {
        CraftedAiff a;
        std::copy (rate.begin(), rate.end(), a.rate);
        return a.bytes();
    };

    struct Case { const char* name; juce::MemoryBlock bytes; int code; const char* message; };
    const Case cases[] = {
        { "no-format.wav", craftWav ([] (CraftedWav& w) { w.formatChunk = false; }), 1, "it has no format chunk" },
        { "rate-0.wav", craftWav ([] (CraftedWav& w) { w.sampleRate = 0; }), 1, "its sample rate (0 Hz) is not supported" },
        { "rate-ffffffff.wav", craftWav ([] (CraftedWav& w) { w.sampleRate = -1; }), 1,
          "its sample rate (4294967295 Hz) is not supported (8000 to 768000 Hz are)" },
        { "rate-nan.aiff", aiffRate ({ 0x7f, 0xff, 0xc0, 0, 0, 0, 0, 0, 0, 0 }), 1, "its sample rate field is damaged (not a number)" },
        { "rate-infinite.aiff", aiffRate ({ 0xff, 0xff, 0x80, 0, 0, 0, 0, 0, 0, 0 }), 1, "its sample rate field is damaged (infinite)" },
        { "rate-0.aiff", aiffRate ({ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }), 1, "its sample rate (0 Hz) is not supported" },
        { "rate-negative.aiff", aiffRate ({ 0xc0, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 }), 1, "its sample rate (-44100 Hz) is not supported" },
    };
    for (const auto& c : cases)
        add (c.name, c.name, c.bytes);

    // A folder, a pipe (opening it would wait for a writer), a path through
    // a file, and a loop of links: each fails for any user, root included.
    const auto special = [&] (const char* label, auto makeInput, int code, const char* message)
    {
        RenderRun run;
        run.label = label;
        run.folder = root.getChildFile ("case-" + juce::String ((int) runs.size()));
        run.folder.createDirectory();
        run.input = run.folder.getChildFile ("in");
        makeInput (run.input.getFullPathName().toStdString());
        runs.push_back (run);
        return Case { label, {}, code, message };
    };
    std::vector<Case> specialCases;
    specialCases.push_back (special ("folder", [] (const std::string& p) { fs::create_directory (p); }, 2,
                                     "it is a folder; name an audio file"));
    specialCases.push_back (special ("pipe", [] (const std::string& p) { mkfifo (p.c_str(), 0600); }, 2,
                                     "it is not a regular file (a pipe, device or socket)"));
    // The link named in points to itself, a loop of one link.
    specialCases.push_back (special ("link-loop", [] (const std::string& p) { fs::create_symlink ("in", p); }, 1,
                                     "Too many levels of symbolic links"));
    // Here in is a WAV file and the input path goes through it as if it were a folder; inputEntry
    // lets problems() accept that file as the folder's one entry.
    RenderRun throughFile;
    throughFile.label = "path through a file";
    throughFile.folder = root.getChildFile ("case-" + juce::String ((int) runs.size()));
    throughFile.folder.createDirectory();
    throughFile.folder.getChildFile ("in").replaceWithData (CraftedWav().bytes().getData(), CraftedWav().bytes().getSize());
    throughFile.input = throughFile.folder.getChildFile ("in/x.wav");
    throughFile.inputEntry = "in";
    runs.push_back (throughFile);
    specialCases.push_back ({ "path through a file", {}, 1, "Not a directory" });

    // Unreadable by permission: root reads any file, so the row means
    // something only for other users.
    const bool root_ = geteuid() == 0;
    if (! root_)
    {
        add ("mode 000", "locked.wav", CraftedWav().bytes());
        // The mode is cleared only after add has written the file's data.
        chmod (runs.back().input.getFullPathName().toRawUTF8(), 0);
        specialCases.push_back ({ "mode 000", {}, 1, "Permission denied" });
    }

    runAll (runs);

    for (size_t n = 0; n < runs.size(); ++n)
    {
        const auto& run = runs[n];
        // The first rows come from cases and the rest from specialCases, in the order their runs
        // were appended.
        const auto& c = n < std::size (cases) ? cases[n] : specialCases[n - std::size (cases)];
        EXPECT_EQ (run.problems(), "") << c.name;
        EXPECT_EQ (run.exitCode(), c.code) << c.name << ": " << run.errors();
        EXPECT_TRUE (run.errors().startsWith ("tolp-render: cannot read input file " + run.input.getFullPathName() + ": ")
                     && run.errors().contains (c.message)) << c.name << ": " << run.errors();
        // A refusal must leave no output at all, not even an empty file.
        EXPECT_FALSE (run.output().exists()) << c.name;
    }

    if (root_)
        std::cout << "[   NOTE   ] the unreadable-file row is left out: running as root, which reads any file\n";
}

TEST_F (RenderInputTest, DamagedHeadersRenderOrAreRefusedInBoundedTime)
{
    // Seeded damage to the headers of small WAV, RF64 and AIFF files: bytes
    // flipped or overwritten, sizes set to extremes, files cut short. Each
    // run must end with a rendering of frames the file holds (exactly the
    // crafted ones while the format fields are intact) or a refusal with a
    // message, never hang, crash or leave a file behind.
    struct Field { int offset, width; bool bigEndian; };
    struct Base
    {
        const char* name;
        juce::MemoryBlock bytes;
        int headerBytes;                          // where the audio starts
        std::vector<Field> sizes;                 // size and count fields
        std::vector<std::pair<int, int>> format;  // byte ranges that decide how samples decode
    };
    auto aiff = [] (auto change) { CraftedAiff a; change (a); return a.bytes(); };
    // WAV and RF64 size fields are little-endian and AIFF fields big-endian; the format ranges are
    // half-open byte spans, for example bytes 20 to 35 of the plain WAV.
    const Base bases[] = {
        { "wav", CraftedWav().bytes(), 44, { { 4, 4, false }, { 16, 4, false }, { 40, 4, false } }, { { 20, 36 } } },
        { "float.wav", craftWav ([] (CraftedWav& w) { w.tag = 3; w.bits = 32; }), 44,
          { { 4, 4, false }, { 16, 4, false }, { 40, 4, false } }, { { 20, 36 } } },
        { "rf64.wav", craftWav ([] (CraftedWav& w) { w.rf64 = true; }), 80,
          { { 4, 4, false }, { 16, 4, false }, { 20, 8, false }, { 28, 8, false }, { 36, 8, false }, { 52, 4, false }, { 76, 4, false } },
          { { 56, 72 } } },
        { "aiff", aiff ([] (CraftedAiff&) {}), 54, { { 4, 4, true }, { 16, 4, true }, { 22, 4, true }, { 42, 4, true } },
          { { 20, 22 }, { 26, 38 }, { 46, 50 } } },
        { "sowt.aifc", aiff ([] (CraftedAiff& a) { a.compression = "sowt"; }), 60,
          { { 4, 4, true }, { 16, 4, true }, { 22, 4, true }, { 48, 4, true } }, { { 20, 22 }, { 26, 44 }, { 52, 56 } } },
        { "wide.wav", craftWav ([] (CraftedWav& w) { w.channels = 2881; w.heldFrames = 3; }), 44,
          { { 4, 4, false }, { 16, 4, false }, { 40, 4, false } }, { { 20, 36 } } },
        { "wide.aiff", aiff ([] (CraftedAiff& a) { a.channels = 3000; a.heldFrames = a.declaredFrames = 3; }), 54,
          { { 4, 4, true }, { 16, 4, true }, { 22, 4, true }, { 42, 4, true } }, { { 20, 22 }, { 26, 38 }, { 46, 50 } } },
    };
    // There are 7 bases and 420 seeds, so 427 runs in all.
    constexpr int numBases = (int) std::size (bases), seeds = 420;

    struct Mutation { int base; juce::String description; bool formatIntact; int fileBytes; };
    std::vector<Mutation> mutations;

    // Seeds -7 to -1 map to bases 0 to 6 undamaged; from seed 0 the bases cycle, for example seed
    // 8 gives base 1.
    for (int seed = -numBases; seed < seeds; ++seed)
    {
        // The undamaged files first, then the seeds.
        const int b = (seed + numBases) % numBases;
        const auto& base = bases[b];
        juce::MemoryBlock bytes (base.bytes);
        auto* data = static_cast<juce::uint8*> (bytes.getData());
        juce::String description = juce::String (base.name) + (seed < 0 ? " undamaged" : ", seed " + juce::String (seed) + ":");

        // The seed alone fixes the damage, so the printed description names a reproducible input;
        // undamaged runs use seed 0 but take no steps.
        std::mt19937 rng ((unsigned) juce::jmax (0, seed));
        // Draws a 64-bit value from two 32-bit draws, reduced modulo n, which must be positive.
        auto pick = [&] (juce::uint64 n) { return (juce::uint64) (((juce::uint64) rng() << 32 | rng()) % n); };
        // Each seeded file gets one to three damage steps.
        for (int step = 0, steps = seed < 0 ? 0 : 1 + (int) pick (3); step < steps; ++step)
        {
            switch (pick (4))
            {
                case 0:
                {
                    // Bit flips and byte overwrites stay within the header, before the audio
                    // starts.
                    const auto bit = (int) pick ((juce::uint64) base.headerBytes * 8);
                    data[bit / 8] ^= (juce::uint8) (1 << (bit % 8));
                    description << " bit " << bit % 8 << " of byte " << bit / 8 << " flipped;";
                    break;
                }
                case 1:
                {
                    const auto at = (int) pick ((juce::uint64) base.headerBytes);
                    data[at] = (juce::uint8) pick (256);
                    description << " byte " << at << " = " << (int) data[at] << ";";
                    break;
                }
                case 2:
                {
                    // The field is read in its own byte order, then overwritten with a
                    // width-truncated value: 1<<32 written to a 4-byte field becomes 0, and
                    // original - 1 on a zero field wraps to all ones.
                    const auto& field = base.sizes[pick (base.sizes.size())];
                    juce::uint64 original = 0;
                    for (int i = 0; i < field.width; ++i)
                        original |= (juce::uint64) data[field.offset + (field.bigEndian ? field.width - 1 - i : i)] << (8 * i);
                    const juce::uint64 values[] = { 0, 1, 2, 0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff, (juce::uint64) 1 << 32,
                                                    (juce::uint64) 1 << 63, ~(juce::uint64) 0, original + 1, original - 1,
                                                    original / 2, original * 2, ((juce::uint64) rng() << 32) | rng() };
                    const auto value = values[pick (std::size (values))];
                    for (int i = 0; i < field.width; ++i)
                        data[field.offset + (field.bigEndian ? field.width - 1 - i : i)] = (juce::uint8) (value >> (8 * i));
                    description << " size at " << field.offset << " = " << juce::String::toHexString ((juce::int64) value) << ";";
                    break;
                }
                default:
                {
                    // The new length is anything from 0 up to the full size; data is refetched
                    // because setSize may move the block.
                    const auto length = pick (bytes.getSize() + 1);
                    bytes.setSize ((size_t) length);
                    data = static_cast<juce::uint8*> (bytes.getData());
                    description << " cut to " << (int) length << " bytes;";
                    break;
                }
            }
        }

        // The format counts as intact only when every format range is still wholly in the file and
        // unchanged byte for byte.
        bool intact = true;
        for (const auto& [from, to] : base.format)
            intact = intact && (int) bytes.getSize() >= to && std::memcmp (data + from, (const juce::uint8*) base.bytes.getData() + from, (size_t) (to - from)) == 0;
        mutations.push_back ({ b, description, intact, (int) bytes.getSize() });
        // The input keeps its base's extension, so sowt.aifc becomes in.aifc.
        add (description, juce::String ("in.") + juce::File (base.name).getFileExtension().substring (1), bytes);
    }

    const auto started = std::chrono::steady_clock::now();
    runAll (runs);
    std::cout << "[   NOTE   ] " << runs.size() << " damaged inputs rendered in "
              << std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count() << " s\n";

    int rendered = 0, refused = 0;
    for (size_t n = 0; n < runs.size(); ++n)
    {
        const auto& run = runs[n];
        const auto& m = mutations[n];
        // The first run with a problem stops the test, printing its damage and its standard error.
        ASSERT_EQ (run.problems(), "") << m.description << "\n" << run.errors();

        // Refusals are only counted; problems() has already required their message prefix and a
        // tidy folder.
        if (run.exitCode() != 0)
        {
            ++refused;
            continue;
        }
        ++rendered;
        auto reader = openWav (run.output());
        ASSERT_NE (reader, nullptr) << m.description;
        EXPECT_LE (reader->numChannels, 2u) << m.description;
        // Never more frames than the file has bytes for; with the format
        // intact, a leading run of the crafted frames.
        EXPECT_LE (reader->lengthInSamples, m.fileBytes) << m.description;
        if (m.formatIntact)
        {
            // An intact format may still yield fewer frames, but never more than were crafted, and
            // those it yields must match the pattern.
            EXPECT_LE (reader->lengthInSamples, (juce::int64) CraftedWav().heldFrames) << m.description;
            EXPECT_EQ (patternMismatch (run), "") << m.description << "\n" << run.errors();
        }
    }
    std::cout << "[   NOTE   ] " << rendered << " rendered, " << refused << " refused\n";
}
