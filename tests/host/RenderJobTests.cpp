// The offline renderer's job: arguments, errors, and the files it writes.
#include "CraftedAudioFiles.h"
#include "FolderSnapshot.h"
#include "hosting/DemoClip.h"
#include "hosting/PluginHost.h"
#include "hosting/RenderJob.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <sys/stat.h>

using namespace TolpHosting;

namespace
{
// Fixture that gives each test a fresh temporary folder and drives the renderer in-process. `run`
// parses a command line into a `RenderJob` and renders it, keeping the errors and warnings of that
// run only. The other helpers make crafted input files, snapshot the folder and read the WAV files
// the renderer wrote.
class RenderJobTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // `createTempFile` only picks an unused name in the temporary folder, so the next line
        // makes a folder at that path.
        folder = juce::File::createTempFile ("tolp-render");
        folder.createDirectory();
    }

    // Removes everything a test left: inputs, links, the pipe and the rendered files.
    void TearDown() override { folder.deleteRecursively(); }

    // Parses and runs a command line; returns the exit code and keeps the
    // messages.
    int run (juce::StringArray arguments)
    {
        RenderJob job;
        // The built plug-in is set before parsing, so a `--plugin` argument can still replace it,
        // as the "plug-in not found" row needs.
        job.plugin = juce::File (TOLP_VST3_PATH);
        juce::String error;
        // Cleared on each call, so a test that runs in a loop checks only the messages of the
        // current run.
        errors.clear();
        warnings.clear();
        // A command line that does not parse never reaches `runRenderJob`: the parse error is kept
        // like any other error, and the run ends with `exitBadArguments`.
        if (! parseRenderArguments (arguments, job, error))
        {
            errors.add (error);
            return exitBadArguments;
        }
        RenderReporter reporter;
        reporter.error = [this] (const juce::String& e) { errors.add (e); };
        reporter.warning = [this] (const juce::String& w) { warnings.add (w); };
        // Progress messages are dropped: the tests check only errors and warnings.
        reporter.message = [] (const juce::String&) {};
        return runRenderJob (job, reporter);
    }

    // Records the folder's state for `changes`, which the tests expect to return an empty string
    // when nothing was added, removed or altered.
    folder_snapshot::Snapshot snapshot() const { return folder_snapshot::take (folder.getFullPathName().toStdString()); }
    static std::string changes (const folder_snapshot::Snapshot& before, const folder_snapshot::Snapshot& after)
    {
        return folder_snapshot::changes (before, after);
    }

    // Writes the bytes under the given name in the test folder, replacing any file already there.
    juce::File make (const char* name, const juce::MemoryBlock& bytes) const
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }

    std::unique_ptr<juce::AudioFormatReader> open (const juce::File& file)
    {
        juce::WavAudioFormat wav;
        // The reader takes the released stream. A file that does not decode as WAV gives a null
        // reader, which the callers assert against.
        return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
    }

    juce::AudioBuffer<float> readAll (const juce::File& file)
    {
        auto reader = open (file);
        // The buffer is sized from the header's channel count and length, so it holds every frame
        // the reader reports.
        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        return audio;
    }

    void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
    {
        // At 32 bits the WAV writer stores floating-point samples, so the clip reads back bit for
        // bit. The sample-for-sample comparisons in the bypass tests rely on this.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (file.createOutputStream().release(), rate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
        // `ASSERT_NE` in a void helper returns from the helper only, so a writer that could not be
        // made leaves the file unwritten.
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    juce::String path (const char* name) const { return folder.getChildFile (name).getFullPathName(); }
    // The same child path as `path`, but as a `std::filesystem` path for the link, folder and pipe
    // calls.
    std::filesystem::path at (const char* name) const { return path (name).toStdString(); }

    juce::File folder;
    juce::StringArray errors, warnings;
};
} // namespace

TEST_F (RenderJobTest, DemoClipRenderIsAWavOfTheRightShapeAndRepeatable)
{
    // 1.5 s at 48000 Hz gives the 72000 frames checked below.
    ASSERT_EQ (run ({ "-o", path ("a.wav"), "-s", "1.5", "-r", "48000", "mode=Egg", "bake=70", "noiseMode=After Filter" }), exitOk)
        << errors.joinIntoString ("\n");
    // The second run changes the block size and writes the choice in lower case. It must succeed
    // too, so choice names are matched regardless of case.
    ASSERT_EQ (run ({ "-o", path ("b.wav"), "-s", "1.5", "-r", "48000", "-b", "100", "mode=Egg", "bake=70", "noiseMode=after filter" }), exitOk);

    auto reader = open (folder.getChildFile ("a.wav"));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->numChannels, 2u);
    // No `--bits` was given, so 24 is the renderer's default depth.
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->lengthInSamples, 72000);

    // Only the finished files are left in the folder.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 2);
    // Hidden files counted as well: the count is still 2, so no dot-named temporary file was left
    // beside the outputs.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2);
}

TEST_F (RenderJobTest, BypassedRenderGivesBackTheInputInTime)
{
    // The plug-in's bypass keeps its latency and the renderer compensates for
    // it, so a bypassed render returns the input sample for sample.
    const auto clip = makeDemoClip (44100.0, 1.0);
    const auto input = folder.getChildFile ("in.wav");
    writeWav (input, clip, 44100.0);

    // Neither 512 nor 3000 divides the 44100 frames (44100/3000 = 14.7 blocks), so each of these
    // ends on a partial block. A block of 1 is the smallest.
    for (const char* block : { "512", "1", "3000" })
    {
        ASSERT_EQ (run ({ "-i", input.getFullPathName(), "-o", path ("out.wav"), "--bits", "32", "-b", block, "bypass=On" }), exitOk)
            << errors.joinIntoString ("\n");
        const auto output = readAll (folder.getChildFile ("out.wav"));
        // Equal lengths show that the latency compensation trims the delayed start and adds
        // nothing at the end.
        ASSERT_EQ (output.getNumSamples(), clip.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < clip.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (ch, i), clip.getSample (ch, i)) << "block " << block << " channel " << ch << " sample " << i;
    }
}

TEST_F (RenderJobTest, BadArgumentsFailClearlyAndWriteNothing)
{
    namespace fs = std::filesystem;
    const auto notAudio = folder.getChildFile ("notes.txt");
    notAudio.replaceWithText ("hello");
    const auto existing = folder.getChildFile ("existing.wav");
    existing.replaceWithText ("previous contents");

    // Inputs the reader cannot decode faithfully, or whose chunks cannot be
    // followed to their audio.
    const auto bits13 = make ("13-bit.wav", craftWav ([] (CraftedWav& w) { w.bits = 13; })).getFullPathName();
    const auto float16 = make ("float16.wav", craftWav ([] (CraftedWav& w) { w.tag = 3; })).getFullPathName();
    const auto adpcm = make ("adpcm.wav", craftWav ([] (CraftedWav& w) { w.tag = 2; })).getFullPathName();
    // Two 24-bit channels need 2 × 3 = 6 bytes a frame, so a block align of 8 contradicts the
    // sample size.
    const auto wideFrames = make ("24-in-32.wav", craftWav ([] (CraftedWav& w) { w.bits = 24; w.blockAlign = 8; })).getFullPathName();
    const auto formatPastEnd =
        make ("fmt-past-end.wav", craftWav ([] (CraftedWav& w) { w.formatChunkSize = 0x7fffffff; })).getFullPathName();
    const auto compressedAiff = make ("ima4.aiff", craftAiff (300, 300, "ima4")).getFullPathName();
    const auto rateZero = make ("rate-0.wav", craftWav ([] (CraftedWav& w) { w.sampleRate = 0; })).getFullPathName();

    // Outputs that are the input under another name, folders and a pipe.
    const auto input = make ("in.wav", CraftedWav().bytes()).getFullPathName();
    // The link target is relative to the link's own folder, so it names the `in.wav` beside it.
    fs::create_symlink ("in.wav", at ("link-to-in.wav"));
    fs::create_hard_link (at ("in.wav"), at ("hard-link-to-in.wav"));
    fs::create_directory (at ("empty"));
    fs::create_directory (at ("full"));
    folder.getChildFile ("full/take.wav").replaceWithText ("a take");
    fs::create_directory_symlink ("full", at ("link-to-full"));
    // A named pipe, which must be refused as an output because it is not a regular file.
    ASSERT_EQ (mkfifo (path ("pipe").toRawUTF8(), 0600), 0);

    struct Case { juce::StringArray arguments; int code; const char* message; };
    // Each row gives the expected exit code (bad arguments versus a failure while running) and a
    // text that must appear somewhere in the errors.
    const Case cases[] = {
        { { "colour=red" }, exitBadArguments, "unknown parameter" },
        { { "bake=150" }, exitBadArguments, "out of range" },
        { { "lowCut=10" }, exitBadArguments, "out of range" },
        { { "bake=nan" }, exitBadArguments, "not a number" },
        { { "mode=Toast" }, exitBadArguments, "not a choice" },
        { { "=5" }, exitBadArguments, "no ID" },
        { { "stray" }, exitBadArguments, "unexpected argument" },
        { { "--frobnicate" }, exitBadArguments, "unknown option" },
        { { "-b", "0" }, exitBadArguments, "block size" },
        { { "-b", "2.5" }, exitBadArguments, "block size" },
        { { "-r", "100" }, exitBadArguments, "sample rate" },
        { { "-r" }, exitBadArguments, "needs a value" },
        { { "--bits", "8" }, exitBadArguments, "bits" },
        { { "-i", notAudio.getFullPathName() }, exitFailed, "not a WAV" },
        { { "-i", path ("missing.wav") }, exitFailed, "no such file" },
        { { "--plugin", path ("None.vst3") }, exitFailed, "plug-in not found" },

        { { "-i", bits13 }, exitBadArguments, "13-bit PCM samples are not supported" },
        { { "-i", float16 }, exitBadArguments, "16-bit floating point samples are not supported" },
        { { "-i", adpcm }, exitBadArguments, "format tag 2" },
        { { "-i", wideFrames }, exitBadArguments, "frames are 8 bytes, not the 6" },
        { { "-i", compressedAiff }, exitBadArguments, "compression \"ima4\"" },
        { { "-i", formatPastEnd }, exitFailed, "\"fmt \" chunk runs past the end of the file" },
        { { "-i", rateZero }, exitFailed, "its sample rate (0 Hz) is not supported" },

        { { "-i", input, "-o", input }, exitBadArguments, "is the input file" },
        { { "-i", input, "-o", path ("full/../in.wav") }, exitBadArguments, "is the input file" },
        { { "-i", input, "-o", path ("link-to-in.wav") }, exitBadArguments, "is the input file" },
        { { "-i", path ("link-to-in.wav"), "-o", path ("hard-link-to-in.wav") }, exitBadArguments, "is the input file" },
        { { "-o", path ("empty") }, exitBadArguments, "is a folder" },
        { { "-o", path ("full") }, exitBadArguments, "is a folder" },
        { { "-o", path ("link-to-full") }, exitBadArguments, "is a folder" },
        { { "-o", path ("pipe") }, exitBadArguments, "not a regular file" },
        { { "-o", path ("no/such/folder/out.wav") }, exitFailed, "folder does not exist" },
    };

    // One snapshot serves every row, so a file left behind by any row also fails each row after
    // it.
    const auto before = snapshot();

    for (const auto& c : cases)
    {
        // Rows that name no output write to the existing file.
        juce::StringArray arguments;
        // Such rows aim at `existing.wav`, whose previous contents the snapshot check proves
        // untouched.
        if (! c.arguments.contains ("-o"))
            arguments.addArray (juce::StringArray { "-o", existing.getFullPathName() });
        arguments.addArray (c.arguments);
        EXPECT_EQ (run (arguments), c.code) << c.arguments.joinIntoString (" ");
        EXPECT_TRUE (errors.joinIntoString ("\n").contains (c.message))
            << c.arguments.joinIntoString (" ") << ": " << errors.joinIntoString ("\n");
        EXPECT_EQ (changes (before, snapshot()), "") << c.arguments.joinIntoString (" ");
    }
}

TEST_F (RenderJobTest, InputIsReadAsFarAsTheFileHoldsItWithAWarningWhereTheHeaderDisagrees)
{
    // Bypassed, the rendering gives back the input sample for sample: the
    // output shows exactly which frames were read, and that nothing was
    // padded on.
    struct Case { const char* name; juce::MemoryBlock bytes; int frames; const char* warning; };
    // The default crafted WAV holds 300 frames of two 16-bit channels (4-byte frames) at 44100 Hz.
    // So 400000000 bytes announce 400000000/4 = 100000000 frames (2267.57 s), and 0xffffffff bytes
    // announce 1073741823 frames (4294967295/4, rounded down). At 24 bits, with 6-byte frames, it
    // is 715827882. For the cut file, 4000 bytes give 1000 frames (0.0227 s, shown as 0.02), while
    // 3 extra bytes are less than one frame and add none. For RF64, 2^40/4 = 274877906944.
    const Case cases[] = {
        { "whole.wav", craftWav ([] (CraftedWav&) {}), 300, nullptr },
        { "claims-400-MB.wav", craftWav ([] (CraftedWav& w) { w.heldFrames = 44100; w.declaredBytes = 400000000; }), 44100,
          "the header announces 100000000 frames (2267.57 s), the file holds 44100 frames (1.00 s)" },
        { "16-bit-size-ffffffff.wav", craftWav ([] (CraftedWav& w) { w.declaredBytes = 0xffffffff; }), 300,
          "the header announces 1073741823 frames" },
        { "24-bit-size-ffffffff.wav", craftWav ([] (CraftedWav& w) { w.bits = 24; w.declaredBytes = 0xffffffff; }), 300,
          "the header announces 715827882 frames" },
        { "cut-inside-a-frame.wav", craftWav ([] (CraftedWav& w) { w.extraBytes = 3; w.declaredBytes = 4000; }), 300,
          "the header announces 1000 frames (0.02 s), the file holds 300 frames (0.01 s)" },
        { "rf64-claims-1-TB.wav", craftWav ([] (CraftedWav& w) { w.rf64 = true; w.declaredBytes = (juce::int64) 1 << 40; }), 300,
          "the header announces 274877906944 frames" },
        { "cut.aiff", craftAiff (300, 1000), 300, "the header announces 1000 frames" },
        { "six-channels.wav", craftWav ([] (CraftedWav& w) { w.channels = 6; }), 300,
          "has 6 channels: rendering the first two and leaving out the other 4" },
    };

    for (const auto& c : cases)
    {
        const auto input = make (c.name, c.bytes);
        ASSERT_EQ (run ({ "-i", input.getFullPathName(), "-o", path ("out.wav"), "--bits", "32", "bypass=On" }), exitOk)
            << c.name << ": " << errors.joinIntoString ("\n");

        // A header that disagrees with the file gives exactly one warning, and it names the input
        // path.
        if (c.warning == nullptr)
            EXPECT_TRUE (warnings.isEmpty()) << c.name << ": " << warnings.joinIntoString ("\n");
        else
            EXPECT_TRUE (warnings.size() == 1 && warnings[0].contains (c.warning) && warnings[0].contains (input.getFullPathName()))
                << c.name << ": " << warnings.joinIntoString ("\n");

        const auto output = readAll (folder.getChildFile ("out.wav"));
        // The output length equals the frames the file actually holds, so nothing beyond them was
        // read or padded.
        ASSERT_EQ (output.getNumSamples(), c.frames) << c.name;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.frames; ++i)
                ASSERT_EQ (output.getSample (ch, i), expectedSample (ch, i)) << c.name << " channel " << ch << " frame " << i;
    }
}

TEST_F (RenderJobTest, AnOutputLinkIsWrittenThroughToTheFileItLeadsTo)
{
    namespace fs = std::filesystem;
    fs::create_directory (at ("takes"));
    folder.getChildFile ("takes/mix.wav").replaceWithText ("previous mix");
    fs::create_symlink ("takes/mix.wav", at ("mix.wav"));      // relative, to an existing file
    fs::create_symlink ("mix.wav", at ("mix-again.wav"));      // a link to a link
    fs::create_directory_symlink ("takes", at ("alias"));
    fs::create_symlink ("mix.wav", at ("takes/in-takes.wav")); // relative to the folder it is in, reached through alias
    fs::create_symlink ("takes/new.wav", at ("new.wav"));      // to a file not there yet

    struct Case { const char* output; const char* written; };
    const Case cases[] = {
        { "mix.wav", "takes/mix.wav" },
        { "mix-again.wav", "takes/mix.wav" },
        { "alias/in-takes.wav", "takes/mix.wav" },
        { "new.wav", "takes/new.wav" },
    };

    for (const auto& c : cases)
    {
        // Restored on every row, because each earlier row replaced it with a rendered WAV.
        folder.getChildFile ("takes/mix.wav").replaceWithText ("previous mix");
        ASSERT_EQ (run ({ "-o", path (c.output), "-s", "0.2" }), exitOk) << c.output << ": " << errors.joinIntoString ("\n");

        auto reader = open (folder.getChildFile (c.written));
        ASSERT_NE (reader, nullptr) << c.output;
        // 0.2 s at 44100 Hz gives 8820 frames.
        EXPECT_EQ (reader->lengthInSamples, 8820) << c.output;

        // The links are still links, to where they led, and no temporary
        // file is left anywhere.
        EXPECT_EQ (fs::read_symlink (at ("mix.wav")), "takes/mix.wav");
        EXPECT_EQ (fs::read_symlink (at ("mix-again.wav")), "mix.wav");
        EXPECT_EQ (fs::read_symlink (at ("takes/in-takes.wav")), "mix.wav");
        EXPECT_EQ (fs::read_symlink (at ("new.wav")), "takes/new.wav");
        // Every entry is checked, including those inside `takes`, for a dot-named leftover from
        // writing through a link.
        for (const auto& entry : fs::recursive_directory_iterator (folder.getFullPathName().toStdString()))
            EXPECT_NE (entry.path().filename().string()[0], '.') << entry.path();
    }
}

TEST_F (RenderJobTest, ARenderingThatIsNotFiniteIsRefusedAndTheOutputKept)
{
    // The plug-in's output is a made-up buffer here (the plug-in itself no
    // longer produces NaN): it goes through the same last step as every run.
    const auto existing = folder.getChildFile ("existing.wav");
    RenderJob job;
    job.output = existing;

    struct Case { int channel, frame; float value; int code; const char* message; };
    // 22050/44100 is 0.500 s, and 44099/44100 = 0.99998 s is shown rounded as 1.000 s. The
    // smallest subnormal and the largest float are finite, so those rows are written.
    const Case cases[] = {
        { 0, 0, std::numeric_limits<float>::quiet_NaN(), exitFailed, "not finite (NaN or infinity from 0.000 s on)" },
        { 1, 22050, std::numeric_limits<float>::infinity(), exitFailed, "not finite (NaN or infinity from 0.500 s on)" },
        { 1, 44099, -std::numeric_limits<float>::infinity(), exitFailed, "from 1.000 s on" },
        { 0, 100, std::numeric_limits<float>::denorm_min(), exitOk, nullptr },
        { 1, 100, std::numeric_limits<float>::max(), exitOk, nullptr },
    };

    for (const auto& c : cases)
    {
        existing.replaceWithText ("previous contents");
        juce::AudioBuffer<float> rendering (2, 44100);
        rendering.clear();
        rendering.setSample (c.channel, c.frame, c.value);

        RenderReporter reporter;
        errors.clear();
        reporter.error = [this] (const juce::String& e) { errors.add (e); };
        // `writeRendering` is called directly with the made-up buffer, skipping the plug-in, so
        // this checks only the final finiteness test and the file write.
        EXPECT_EQ (writeRendering (job, rendering, 44100.0, reporter), c.code) << c.frame;
        // The folder holds only `existing.wav` whether the write succeeded or was refused, so no
        // temporary file remains either way.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);

        if (c.code == exitOk)
        {
            auto reader = open (existing);
            ASSERT_NE (reader, nullptr);
            EXPECT_EQ (reader->lengthInSamples, 44100);
        }
        else
        {
            // A refused rendering leaves the target with its earlier contents, and the error says
            // so.
            EXPECT_EQ (existing.loadFileAsString(), "previous contents") << c.frame;
            EXPECT_TRUE (errors.joinIntoString ("\n").contains (c.message)) << errors.joinIntoString ("\n");
            EXPECT_TRUE (errors.joinIntoString ("\n").contains ("is left as it was")) << errors.joinIntoString ("\n");
        }
    }
}

TEST_F (RenderJobTest, InputRateDecidesAndMustMatchAGivenRate)
{
    const auto clip = makeDemoClip (22050.0, 0.5);
    const auto input = folder.getChildFile ("in.wav");
    writeWav (input, clip, 22050.0);

    // An input at 22050 Hz with a different rate given is refused before anything is written.
    EXPECT_EQ (run ({ "-i", input.getFullPathName(), "-o", path ("out.wav"), "-r", "44100" }), exitBadArguments);
    EXPECT_FALSE (folder.getChildFile ("out.wav").exists());

    // Without `-r`, the output takes the input's 22050 Hz and its exact length.
    ASSERT_EQ (run ({ "-i", input.getFullPathName(), "-o", path ("out.wav") }), exitOk);
    auto reader = open (folder.getChildFile ("out.wav"));
    EXPECT_EQ (reader->sampleRate, 22050.0);
    EXPECT_EQ (reader->lengthInSamples, clip.getNumSamples());
}

TEST (DemoClip, DeterministicAndWithinFullScale)
{
    const auto a = makeDemoClip (44100.0, 3.0);
    const auto b = makeDemoClip (44100.0, 3.0);
    // 3 s at 44100 Hz gives 132300 frames.
    ASSERT_EQ (a.getNumSamples(), 132300);
    float peak = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
    {
        // Two calls give bit-identical channels, compared as raw bytes.
        EXPECT_EQ (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * 132300), 0);
        peak = std::max (peak, a.getMagnitude (ch, 0, 132300));
    }
    EXPECT_LT (peak, 1.0f);
    // The peak lies between 0.3 and full scale, so the clip is audible without clipping.
    EXPECT_GT (peak, 0.3f);
    EXPECT_EQ (a.getSample (0, 0), 0.0f);
}
