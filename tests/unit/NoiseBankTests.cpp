/*
 * Tests how NoiseBank decodes, shares and plays its looping noise recordings. Most tests load a
 * ramp sample through setSample, so each output value shows which frame, channel and position
 * produced it. The same checks cover resampling to the host rate, the one-frame delay, the second
 * channel reading one block ahead, wrapping, restarting and silence on unusable input. The last
 * group checks that several banks, even ones built on several threads at once, point at the same
 * decoded recordings while each keeps its own playback position.
 */
#include <gtest/gtest.h>

#include "BinaryData.h"
#include "Engine/NoiseBank.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// A sample whose frames count up, so every output names the frame it came from.
NoiseBank::Sample rampSample (int channels, int frames, double rate = 44100.0)
{
    // Frame i of channel c holds i + 1 + 100000 * c. No frame ever holds 0, so a 0 in the output
    // can only be the empty history, and a channel mix-up shows as a jump of 100000. For example,
    // frame 4 holds 5 on channel 0 and 100005 on channel 1.
    NoiseBank::Sample s;
    s.sampleRate = rate;
    s.buffer.setSize (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            s.buffer.setSample (c, i, (float) (i + 1 + 100000 * c));
    return s;
}
} // namespace

// Tests on the embedded recordings share one bank for the suite, so the
// recordings are decoded once and freed again when the suite ends.
class NoiseBankRecordings : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { suiteBank = std::make_unique<NoiseBank>(); }
    static void TearDownTestSuite() { suiteBank.reset(); }
    static NoiseBank& sharedBank() { return *suiteBank; }

private:
    // Every test in this fixture uses this one bank, so prepare and selectSample calls carry over
    // from one test to the next. A test that needs a known rate or position must set it itself
    // first.
    static inline std::unique_ptr<NoiseBank> suiteBank;
};

TEST_F (NoiseBankRecordings, DecodesTheFiveEmbeddedRecordings)
{
    // These are the expected frame counts for recordings 0 to 4, in index order.
    const int frames[] = { 564481, 1005031, 1837167, 694583, 469816 };
    for (int i = 0; i < NoiseBank::numSamples; ++i)
    {
        const auto& s = sharedBank().getSample (i);
        EXPECT_EQ (s.sampleRate, 44100.0) << i;
        EXPECT_EQ (s.buffer.getNumChannels(), 2) << i;
        EXPECT_EQ (s.buffer.getNumSamples(), frames[i]) << i;
    }
}

TEST_F (NoiseBankRecordings, RateRatioFollowsTheHostRate)
{
    // Every embedded recording is at 44100 Hz, so the ratio is 44100 / hostRate. For example,
    // 44100 / 48000 = 0.91875 and 44100 / 22050 = 2.
    const struct
    {
        int hostRate;
        double ratio;
    } cases[] = { { 44100, 1.0 }, { 48000, 0.91875 }, { 96000, 0.459375 }, { 22050, 2.0 }, { 88200, 0.5 } };
    NoiseBank& bank = sharedBank();
    for (const auto& c : cases)
    {
        // prepare is called again on the same bank with no reset in between, so each call must
        // work out the ratio afresh.
        bank.prepare (c.hostRate, 512, 2);
        EXPECT_DOUBLE_EQ (bank.getRateRatio(), c.ratio) << c.hostRate;
    }
}

TEST_F (NoiseBankRecordings, PlaysTheRecordingOneFrameLateWithTheSecondChannelOneBlockAhead)
{
    NoiseBank& bank = sharedBank();
    bank.prepare (44100, 512, 2);
    // Selecting a recording restarts it at frame 0, so the expected frames below start at the
    // beginning whatever earlier tests did with this shared bank.
    bank.selectSample (4);
    const auto& vinyl = bank.getSample (4).buffer;

    juce::AudioBuffer<float> out (2, 512);
    for (int block = 0; block < 3; ++block)
    {
        bank.render (out);
        const int start = block * 512;
        for (int k = 0; k < 512; ++k)
        {
            // Output k of a block reads frame start + k - 1, and the right channel reads 512
            // frames further on. For example, block 1 at k = 0 expects vinyl frame 511 on the left
            // and frame 1023 on the right.
            const float left = start + k == 0 ? 0.0f : vinyl.getSample (0, start + k - 1);
            ASSERT_EQ (out.getSample (0, k), left) << block << " " << k;
            // The first output after a restart is the empty history on every channel.
            const float right = start + k == 0 ? 0.0f : vinyl.getSample (1, start + 512 + k - 1);
            ASSERT_EQ (out.getSample (1, k), right) << block << " " << k;
        }
        // At a ratio of 1 the position moves on by exactly one block per render.
        EXPECT_EQ (bank.getReadPosition(), start + 512);
    }
}

TEST (NoiseBank, HalfRateHostConsumesTwoFramesPerSample)
{
    NoiseBank bank;
    bank.setSample (0, rampSample (1, 1000));
    bank.prepare (22050, 64, 1);
    juce::AudioBuffer<float> out (1, 64);
    bank.render (out);
    EXPECT_EQ (out.getSample (0, 0), 0.0f);
    for (int k = 1; k < 64; ++k)
        ASSERT_EQ (out.getSample (0, k), (float) (2 * k)) << k; // frame 2k - 1 holds 2k
    EXPECT_EQ (bank.getReadPosition(), 127.0);
}

// At 48000 Hz the bank steps 0.91875 frames per output. Linear interpolation of a ramp that rises
// by 1 per frame then rises by 0.91875 per output. The check starts at k = 2 because output 0 is
// the empty history, so the first difference is not a ramp step.
TEST (NoiseBank, InterpolatesBetweenFramesAtOtherRates)
{
    NoiseBank bank;
    bank.setSample (0, rampSample (1, 100000));
    bank.prepare (48000, 480, 1);
    juce::AudioBuffer<float> out (1, 480);
    bank.render (out);
    // A ramp stays a ramp: after the first sample each step is the rate ratio.
    for (int k = 2; k < 480; ++k)
        ASSERT_NEAR (out.getSample (0, k) - out.getSample (0, k - 1), 0.91875f, 1e-3f) << k;
}

// With a 1000-frame ramp and 300-sample blocks, three renders reach frame 900 and the fourth
// crosses the end of the recording.
TEST (NoiseBank, WrapsAroundTheEndOfTheRecording)
{
    NoiseBank bank;
    const int frames = 1000;
    bank.setSample (0, rampSample (2, frames));
    bank.prepare (44100, 300, 2);
    juce::AudioBuffer<float> out (2, 300);
    for (int block = 0; block < 3; ++block)
        bank.render (out);
    EXPECT_EQ (bank.getReadPosition(), 900.0);
    bank.render (out); // frames 900..999 then 0..199
    EXPECT_EQ (bank.getReadPosition(), 200.0);
    for (int k = 0; k < 300; ++k)
    {
        // For example, k = 0 gives frame 899, which holds 900, and k = 101 gives (900 + 100) %
        // 1000 = frame 0, which holds 1.
        const int frame = (900 + k - 1) % frames;
        ASSERT_EQ (out.getSample (0, k), (float) (frame + 1)) << k;
    }
}

TEST (NoiseBank, MonoRecordingFeedsBothChannelsTheSecondOneBlockAhead)
{
    // With one source channel both outputs read channel 0, so the second channel being ahead shows
    // as values exactly one block (256) higher.
    NoiseBank bank;
    bank.setSample (0, rampSample (1, 5000));
    bank.prepare (44100, 256, 2);
    juce::AudioBuffer<float> out (2, 256);
    bank.render (out);
    bank.render (out);
    for (int k = 0; k < 256; ++k)
    {
        ASSERT_EQ (out.getSample (0, k), (float) (256 + k)) << k;       // frame 255 + k
        ASSERT_EQ (out.getSample (1, k), (float) (256 + 256 + k)) << k; // one block further on
    }
}

TEST (NoiseBank, SelectingTheCurrentRecordingRestartsIt)
{
    NoiseBank bank;
    bank.setSample (0, rampSample (1, 5000));
    bank.prepare (44100, 128, 1);
    juce::AudioBuffer<float> first (1, 128), again (1, 128);
    bank.render (first);
    bank.render (again);
    // Index 0 is already selected here, yet selecting it again still resets the position. The
    // replay then matches the first block exactly, including its empty first sample, so the
    // history is cleared as well.
    bank.selectSample (0);
    EXPECT_EQ (bank.getReadPosition(), 0.0);
    bank.render (again);
    for (int k = 0; k < 128; ++k)
        ASSERT_EQ (again.getSample (0, k), first.getSample (0, k));
}

TEST (NoiseBank, UndecodableRecordingPlaysSilence)
{
    // The data starts like a WAV header but holds no valid audio, so loadNoiseSample must give
    // back an empty Sample with rate 0.
    const char garbage[] = "RIFF\x10\0\0\0WAVEnot a wav file at all";
    auto broken = NoiseBank::loadNoiseSample (garbage, sizeof (garbage));
    EXPECT_EQ (broken.sampleRate, 0.0);
    EXPECT_EQ (broken.buffer.getNumChannels(), 0);
    EXPECT_EQ (broken.buffer.getNumSamples(), 0);

    NoiseBank bank;
    bank.setSample (2, std::move (broken));
    bank.prepare (48000, 64, 2);
    bank.selectSample (2);
    EXPECT_DOUBLE_EQ (bank.getRateRatio(), 44100.0 / 48000.0); // falls back to 44100 Hz
    juce::AudioBuffer<float> out (2, 64);
    // Both channels are filled with 7 so the check below proves that render itself wrote the
    // zeros.
    out.applyGain (0.0f);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (out.getWritePointer (c), 7.0f, 64);
    bank.render (out);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 64; ++k)
            ASSERT_EQ (out.getSample (c, k), 0.0f);
    // With no frames to play, the position stays at 0.
    EXPECT_EQ (bank.getReadPosition(), 0.0);
}

TEST (NoiseBank, RendersSilenceOnChannelsItWasNotPreparedFor)
{
    NoiseBank bank;
    bank.setSample (0, rampSample (2, 1000));
    // The bank is prepared for one channel but renders into two. Channel 1 is pre-filled with 5
    // and must come back zeroed.
    bank.prepare (44100, 32, 1);
    juce::AudioBuffer<float> out (2, 32);
    for (int k = 0; k < 32; ++k)
        out.setSample (1, k, 5.0f);
    bank.render (out);
    EXPECT_EQ (out.getSample (0, 5), 5.0f); // frame 4 holds 5
    for (int k = 0; k < 32; ++k)
        ASSERT_EQ (out.getSample (1, k), 0.0f);
}

TEST (NoiseBankSharing, BanksShareOneDecodingAndTheLastOneFreesIt)
{
    // The weak_ptr watches the shared recordings without keeping them alive, so expired() tells
    // when the last bank has let go of them.
    std::weak_ptr<const NoiseBank::Recordings> watch;
    {
        auto first = std::make_unique<NoiseBank>();
        watch = NoiseBank::sharedRecordings();
        NoiseBank second;
        for (int i = 0; i < NoiseBank::numSamples; ++i)
        {
            // Both banks return the same Sample object and the same audio memory, so the
            // recordings exist only once.
            EXPECT_EQ (&first->getSample (i), &second.getSample (i)) << i;
            EXPECT_EQ (first->getSample (i).buffer.getReadPointer (0), second.getSample (i).buffer.getReadPointer (0)) << i;
        }

        // A recording replaced in one bank stays the shared one in the other.
        first->setSample (3, rampSample (1, 100));
        EXPECT_EQ (second.getSample (3).buffer.getNumSamples(), 694583);
        EXPECT_EQ (&second.getSample (3), &(*watch.lock())[3]);

        // After the first bank is gone, the second still holds the recordings. Leaving the scope
        // destroys the second bank, and only then does the watch expire.
        first.reset();
        EXPECT_FALSE (watch.expired()); // the second bank still plays them
    }
    EXPECT_TRUE (watch.expired());
}

TEST (NoiseBankSharing, EachBankKeepsItsOwnPlaybackPosition)
{
    NoiseBank ahead, behind;
    for (auto* bank : { &ahead, &behind })
    {
        bank->prepare (48000, 256, 2);
        bank->selectSample (1);
    }
    juce::AudioBuffer<float> first (2, 256), later (2, 256), other (2, 256);
    ahead.render (first);
    ahead.render (later);
    // Rendering one bank leaves the other's position untouched even though they read the same
    // data.
    EXPECT_EQ (behind.getReadPosition(), 0.0);

    behind.render (other);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 256; ++k)
            ASSERT_EQ (other.getSample (c, k), first.getSample (c, k)) << c << " " << k;
    // ahead has rendered two blocks and behind one, so ahead's position is twice behind's.
    EXPECT_EQ (behind.getReadPosition() * 2, ahead.getReadPosition());
}

TEST (NoiseBankSharing, BanksMadeOnSeveralThreadsAtOnceDecodeOnce)
{
    // Instances are constructed on whatever thread the host uses, possibly
    // several at once.
    constexpr int numThreads = 6;
    std::vector<std::unique_ptr<NoiseBank>> banks (numThreads);
    std::atomic<int> waiting { numThreads };
    std::vector<std::thread> threads;
    for (int t = 0; t < numThreads; ++t)
        threads.emplace_back ([&, t]
        {
            // Each thread counts down and then spins until all of them have arrived, so the six
            // constructions start as nearly together as possible.
            --waiting;
            while (waiting.load() > 0)
                std::this_thread::yield();
            banks[(size_t) t] = std::make_unique<NoiseBank>();
        });
    for (auto& thread : threads)
        thread.join();

    // All six banks must point at the very same Sample objects as bank 0.
    for (int t = 1; t < numThreads; ++t)
        for (int i = 0; i < NoiseBank::numSamples; ++i)
            ASSERT_EQ (&banks[(size_t) t]->getSample (i), &banks[0]->getSample (i)) << t << " " << i;
    EXPECT_EQ (banks[0]->getSample (2).buffer.getNumSamples(), 1837167);
    EXPECT_EQ (banks[0]->getSample (2).sampleRate, 44100.0);
}
