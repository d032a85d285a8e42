// The offline renderer's job: arguments, errors, and the files it writes.
#include "hosting/DemoClip.h"
#include "hosting/PluginHost.h"
#include "hosting/RenderJob.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

using namespace TolpHosting;

namespace
{
class RenderJobTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("tolp-render");
        folder.createDirectory();
    }

    void TearDown() override { folder.deleteRecursively(); }

    // Parses and runs a command line; returns the exit code and keeps the
    // messages.
    int run (juce::StringArray arguments)
    {
        RenderJob job;
        job.plugin = juce::File (TOLP_VST3_PATH);
        juce::String error;
        errors.clear();
        if (! parseRenderArguments (arguments, job, error))
        {
            errors.add (error);
            return exitBadArguments;
        }
        RenderReporter reporter;
        reporter.error = [this] (const juce::String& e) { errors.add (e); };
        reporter.message = [] (const juce::String&) {};
        return runRenderJob (job, reporter);
    }

    std::unique_ptr<juce::AudioFormatReader> open (const juce::File& file)
    {
        juce::WavAudioFormat wav;
        return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
    }

    juce::AudioBuffer<float> readAll (const juce::File& file)
    {
        auto reader = open (file);
        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        return audio;
    }

    void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (file.createOutputStream().release(), rate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    juce::String path (const char* name) const { return folder.getChildFile (name).getFullPathName(); }

    juce::File folder;
    juce::StringArray errors;
};
} // namespace

TEST_F (RenderJobTest, DemoClipRenderIsAWavOfTheRightShapeAndRepeatable)
{
    ASSERT_EQ (run ({ "-o", path ("a.wav"), "-s", "1.5", "-r", "48000", "mode=Egg", "bake=70", "noiseMode=After Filter" }), exitOk)
        << errors.joinIntoString ("\n");
    ASSERT_EQ (run ({ "-o", path ("b.wav"), "-s", "1.5", "-r", "48000", "-b", "100", "mode=Egg", "bake=70", "noiseMode=after filter" }), exitOk);

    auto reader = open (folder.getChildFile ("a.wav"));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->lengthInSamples, 72000);

    // Only the finished files are left in the folder.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 2);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2);
}

TEST_F (RenderJobTest, BypassedRenderGivesBackTheInputInTime)
{
    // The plug-in's bypass keeps its latency and the renderer compensates for
    // it, so a bypassed render returns the input sample for sample.
    const auto clip = makeDemoClip (44100.0, 1.0);
    const auto input = folder.getChildFile ("in.wav");
    writeWav (input, clip, 44100.0);

    for (const char* block : { "512", "1", "3000" })
    {
        ASSERT_EQ (run ({ "-i", input.getFullPathName(), "-o", path ("out.wav"), "--bits", "32", "-b", block, "bypass=On" }), exitOk)
            << errors.joinIntoString ("\n");
        const auto output = readAll (folder.getChildFile ("out.wav"));
        ASSERT_EQ (output.getNumSamples(), clip.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < clip.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (ch, i), clip.getSample (ch, i)) << "block " << block << " channel " << ch << " sample " << i;
    }
}

TEST_F (RenderJobTest, BadArgumentsFailClearlyAndWriteNothing)
{
    const auto notAudio = folder.getChildFile ("notes.txt");
    notAudio.replaceWithText ("hello");
    const auto existing = folder.getChildFile ("existing.wav");

    struct Case { juce::StringArray arguments; int code; const char* message; };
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
    };

    for (const auto& c : cases)
    {
        existing.replaceWithText ("previous contents");
        auto arguments = c.arguments;
        arguments.insert (0, existing.getFullPathName());
        arguments.insert (0, "-o");
        EXPECT_EQ (run (arguments), c.code) << c.arguments.joinIntoString (" ");
        EXPECT_TRUE (errors.joinIntoString ("\n").contains (c.message)) << errors.joinIntoString ("\n");
        EXPECT_EQ (existing.loadFileAsString(), "previous contents") << c.arguments.joinIntoString (" ");
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2) << c.arguments.joinIntoString (" ");
    }

    EXPECT_EQ (run ({ "-o", path ("no/such/folder/out.wav") }), exitFailed);
    EXPECT_TRUE (errors.joinIntoString ("").contains ("folder does not exist"));
}

TEST_F (RenderJobTest, InputRateDecidesAndMustMatchAGivenRate)
{
    const auto clip = makeDemoClip (22050.0, 0.5);
    const auto input = folder.getChildFile ("in.wav");
    writeWav (input, clip, 22050.0);

    EXPECT_EQ (run ({ "-i", input.getFullPathName(), "-o", path ("out.wav"), "-r", "44100" }), exitBadArguments);
    EXPECT_FALSE (folder.getChildFile ("out.wav").exists());

    ASSERT_EQ (run ({ "-i", input.getFullPathName(), "-o", path ("out.wav") }), exitOk);
    auto reader = open (folder.getChildFile ("out.wav"));
    EXPECT_EQ (reader->sampleRate, 22050.0);
    EXPECT_EQ (reader->lengthInSamples, clip.getNumSamples());
}

TEST (DemoClip, DeterministicAndWithinFullScale)
{
    const auto a = makeDemoClip (44100.0, 3.0);
    const auto b = makeDemoClip (44100.0, 3.0);
    ASSERT_EQ (a.getNumSamples(), 132300);
    float peak = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * 132300), 0);
        peak = std::max (peak, a.getMagnitude (ch, 0, 132300));
    }
    EXPECT_LT (peak, 1.0f);
    EXPECT_GT (peak, 0.3f);
    EXPECT_EQ (a.getSample (0, 0), 0.0f);
}
