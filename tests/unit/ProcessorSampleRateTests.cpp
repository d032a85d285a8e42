// Every mode at every sample rate a host may run, with each parameter at its
// ends and its middle, both noise placements and several host block
// patterns: the output stays finite and within the output limiter's
// ceiling, up to the limiter's smoothing lag. One test per mode and rate, so
// CTest can spread them.
#include "ProcessorTestHelpers.h"

#include <cmath>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using ProcessorTest::setParameter;

const char* const modeNames[] = { "Egg", "Chicken", "Fish", "Mushroom", "Pizza" };
const int sampleRates[] = { 8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000 };

// The output limiter's ceiling, -0.001 dB as a gain, and how far above it
// the limiter may let a sudden peak through: its four-pole smoothing trails
// a step by up to 5e-4 of the step after the look-ahead (more where the
// look-ahead rounds short of the attack time, as at 11025 and 22050 Hz).
const float ceiling = (float) std::exp2 (-0.001 * 0.16609640474436813);
const float limit = ceiling * 1.0005f;

// Parameter settings as normalised values. The base has bake, modulation
// and noise in the middle of their ranges and both cut filters open; each
// other row moves one parameter to an end or the middle, and the last two
// put every parameter at its minimum or its maximum.
struct Setting
{
    const char* name;
    float bake, modulation, noise, lowCut, highCut;
};

const Setting settings[] = {
    { "base", 0.5f, 0.5f, 0.5f, 0.0f, 1.0f },
    { "bakeMin", 0.0f, 0.5f, 0.5f, 0.0f, 1.0f },
    { "bakeMax", 1.0f, 0.5f, 0.5f, 0.0f, 1.0f },
    { "modulationMin", 0.5f, 0.0f, 0.5f, 0.0f, 1.0f },
    { "modulationMax", 0.5f, 1.0f, 0.5f, 0.0f, 1.0f },
    { "noiseMin", 0.5f, 0.5f, 0.0f, 0.0f, 1.0f },
    { "noiseMax", 0.5f, 0.5f, 1.0f, 0.0f, 1.0f },
    { "lowCutMid", 0.5f, 0.5f, 0.5f, 0.5f, 1.0f },
    { "lowCutMax", 0.5f, 0.5f, 0.5f, 1.0f, 1.0f },
    { "highCutMin", 0.5f, 0.5f, 0.5f, 0.0f, 0.0f },
    { "highCutMid", 0.5f, 0.5f, 0.5f, 0.0f, 0.5f },
    { "allMin", 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
    { "allMax", 1.0f, 1.0f, 1.0f, 1.0f, 1.0f },
};

// How the host calls: the prepared block size and the sizes of its blocks,
// cycled (a size above the prepared one is sliced by the processor).
struct BlockPattern
{
    const char* name;
    int prepared;
    std::vector<int> blocks;
};

const BlockPattern blockPatterns[] = {
    { "blocks1", 1, { 1 } },
    { "blocks64", 64, { 64 } },
    { "blocks4096", 4096, { 4096 } },
    { "blocksVarying", 512, { 1, 7, 512, 0, 64, 1100, 333, 3 } },
};

constexpr double programmeSeconds = 0.3;

void setNormalised (P& p, const char* id, float value)
{
    p.getValueTreeState().getParameter (id)->setValueNotifyingHost (value);
}

// A hard programme: a sweep from 30 Hz up to near Nyquist, white noise,
// full-scale clicks on both channels and a burst far above full scale.
juce::AudioBuffer<float> makeProgramme (int sampleRate)
{
    const int length = (int) (programmeSeconds * sampleRate);
    juce::AudioBuffer<float> buffer (2, length);
    juce::Random random (8191);
    const double top = 0.45 * sampleRate, bottom = 30.0;
    const double sweepRate = std::log (top / bottom) / programmeSeconds;
    double phase = 0.0;

    for (int i = 0; i < length; ++i)
    {
        const double t = (double) i / sampleRate;
        phase += 2.0 * juce::MathConstants<double>::pi * bottom * std::exp (sweepRate * t) / sampleRate;
        const bool burst = t >= 0.15 && t < 0.2;
        const bool click = i % (sampleRate / 10) == 0;

        for (int ch = 0; ch < 2; ++ch)
        {
            double s = 0.6 * std::sin (phase + ch) + 0.3 * (2.0 * random.nextDouble() - 1.0);
            if (burst)
                s *= 4.0;
            if (click)
                s = ch == 0 ? 1.0 : -1.0;
            buffer.setSample (ch, i, (float) s);
        }
    }
    return buffer;
}

// Runs the programme through the processor, prepared anew; returns "" when every output
// sample is finite and within the ceiling, else where the first one is not.
std::string runProgramme (P* p, int mode, int sampleRate, const Setting& setting, int noiseMode,
                          const BlockPattern& pattern, const juce::AudioBuffer<float>& programme)
{
    p->seedRandomSourcesForTesting (77);
    setParameter (*p, Parameters::mode, (float) mode);
    setParameter (*p, Parameters::noiseMode, (float) noiseMode);
    setNormalised (*p, Parameters::bake, setting.bake);
    setNormalised (*p, Parameters::modulation, setting.modulation);
    setNormalised (*p, Parameters::noise, setting.noise);
    setNormalised (*p, Parameters::lowCut, setting.lowCut);
    setNormalised (*p, Parameters::highCut, setting.highCut);
    p->prepareToPlay (sampleRate, pattern.prepared);

    const int length = programme.getNumSamples();
    const int longest = *std::max_element (pattern.blocks.begin(), pattern.blocks.end());
    juce::AudioBuffer<float> block (2, longest);
    juce::MidiBuffer midi;

    for (int start = 0, b = 0; start < length; ++b)
    {
        const int size = std::min (pattern.blocks[(size_t) b % pattern.blocks.size()], length - start);
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, size);
        for (int ch = 0; ch < 2; ++ch)
            view.copyFrom (ch, 0, programme, ch, start, size);

        p->processBlock (view, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < size; ++i)
            {
                const float s = view.getSample (ch, i);
                if (! std::isfinite (s) || std::abs (s) > limit)
                {
                    std::ostringstream where;
                    where.precision (9);
                    where << setting.name << ", noise mode " << noiseMode << ", " << pattern.name << ": sample "
                          << start + i << " of channel " << ch << " is " << s;
                    return where.str();
                }
            }
        start += size;
    }
    return {};
}

class EveryRate : public ::testing::TestWithParam<std::tuple<int, int>>
{
};

TEST_P (EveryRate, OutputFiniteAndWithinTheCeilingAtEverySetting)
{
    const auto [mode, sampleRate] = GetParam();
    const auto programme = makeProgramme (sampleRate);
    std::vector<std::string> failures;

    // One processor, prepared again for each run as a host does (building
    // one per run would cost more than the runs).
    auto p = ProcessorTest::makeProcessor();

    // Every setting with both noise placements. The block patterns take turns,
    // shifted by the noise placement and the mode, so that each noise
    // placement meets every pattern and, over the modes, so does each setting.
    for (size_t s = 0; s < std::size (settings); ++s)
        for (int noiseMode = 0; noiseMode < 2; ++noiseMode)
        {
            const auto& pattern = blockPatterns[(s + (size_t) noiseMode + (size_t) mode) % std::size (blockPatterns)];
            auto failure = runProgramme (p.get(), mode, sampleRate, settings[s], noiseMode, pattern, programme);
            if (! failure.empty())
                failures.push_back (std::move (failure));
        }

    for (const auto& failure : failures)
        ADD_FAILURE() << modeNames[mode] << " at " << sampleRate << " Hz, " << failure;
}

INSTANTIATE_TEST_SUITE_P (ProcessorSampleRate, EveryRate,
                          ::testing::Combine (::testing::Range (0, 5), ::testing::ValuesIn (sampleRates)),
                          [] (const auto& testInfo)
                          {
                              return std::string (modeNames[std::get<0> (testInfo.param)]) + "_"
                                     + std::to_string (std::get<1> (testInfo.param));
                          });
} // namespace
