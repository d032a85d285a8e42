// How far above its ceiling the output limiter of the built TOLP.vst3 lets a
// sudden peak through: DC steps (both signs) and square waves, full scale and
// above, in every mode with the cut filters at their ends and bake, noise and
// modulation off and full. Prints the worst peak per mode and rate (with the
// signal and settings that gave it) and checks every output against the bound
// the other tests use, ceiling x 1.0005.
//
// A measurement, not part of the test run (it takes minutes): one test per
// sample rate, run on demand, e.g. one rate:
//   build/tests/tolp_host_tests --gtest_also_run_disabled_tests
//       --gtest_filter='EveryRate/LimiterOvershoot.DISABLED_WorstPeak/384000'
// or all of them (--gtest_filter='EveryRate/LimiterOvershoot.*'), about ten
// CPU-minutes; separate processes for different rates can run side by side.
// The noise recordings start at a different place in each run, so the
// settings that came closest are rendered again several times and the worst
// run counts.
#include "Vst3TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace TolpHosting;

namespace
{
const float ceiling = (float) std::exp2 (-0.001 * 0.16609640474436813);

struct Signal
{
    std::string name;
    double frequency; // 0: a DC step (0.1 s), else a square wave (0.2 s)
    float amplitude;  // signed for steps
};

struct Setting
{
    const char* mode;
    const char* lowCut;
    const char* highCut;
    const char* bake;
    const char* noise;
    const char* modulation;
    const char* noiseMode;

    std::string describe() const
    {
        return std::string (mode) + " lowCut " + lowCut + " highCut " + highCut + " bake " + bake + " noise " + noise
               + " modulation " + modulation + (std::string (noise) == "0" ? "" : std::string (", ") + noiseMode);
    }
};

struct Result
{
    float peak = 0.0f;
    std::string signal, setting;
};

std::vector<Signal> signalsAt (int rate)
{
    std::vector<Signal> signals;
    for (float amplitude : { 1.0f, 2.0f })
    {
        const auto level = juce::String (amplitude, 1).toStdString();
        signals.push_back ({ "step +" + level, 0.0, amplitude });
        signals.push_back ({ "step -" + level, 0.0, -amplitude });
        for (double frequency : { 50.0, 200.0, 1000.0, 2500.0, 5000.0, 10000.0 })
            if (frequency < 0.45 * rate)
                signals.push_back ({ "square " + juce::String ((int) frequency).toStdString() + " Hz " + level, frequency, amplitude });
    }
    return signals;
}

// 50 ms of silence (the cut-off ramps settle), the signal, 100 ms of silence.
juce::AudioBuffer<float> makeClip (const Signal& signal, int rate)
{
    const int lead = rate / 20, body = signal.frequency == 0.0 ? rate / 10 : rate / 5;
    juce::AudioBuffer<float> clip (2, lead + body + rate / 10);
    clip.clear();
    for (int i = 0; i < body; ++i)
    {
        float s = signal.amplitude;
        if (signal.frequency > 0.0)
            s = std::fmod ((double) i * signal.frequency / rate, 1.0) < 0.5 ? signal.amplitude : -signal.amplitude;
        clip.setSample (0, lead + i, s);
        clip.setSample (1, lead + i, s);
    }
    return clip;
}

float renderPeak (juce::AudioPluginInstance& plugin, const Setting& setting, const juce::AudioBuffer<float>& clip, int rate)
{
    Vst3Test::setParameter (plugin, "mode", setting.mode);
    Vst3Test::setParameter (plugin, "lowCut", setting.lowCut);
    Vst3Test::setParameter (plugin, "highCut", setting.highCut);
    Vst3Test::setParameter (plugin, "bake", setting.bake);
    Vst3Test::setParameter (plugin, "noise", setting.noise);
    Vst3Test::setParameter (plugin, "modulation", setting.modulation);
    Vst3Test::setParameter (plugin, "noiseMode", setting.noiseMode);

    RenderSettings settings;
    settings.sampleRate = rate;
    settings.blockSize = 512;
    const auto output = render (plugin, clip, settings);
    float peak = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        peak = std::max (peak, output.getMagnitude (ch, 0, output.getNumSamples()));
    return peak;
}

std::string row (int rate, const char* mode, const Result& r)
{
    char text[256];
    std::snprintf (text, sizeof (text), "%6d Hz  %-8s  peak %.7f  %+.5f dB over the ceiling  %-18s  %s", rate, mode,
                   (double) r.peak, 20.0 * std::log10 ((double) r.peak) + 0.001, r.signal.c_str(), r.setting.c_str());
    return text;
}
} // namespace

class LimiterOvershoot : public testing::TestWithParam<int>
{
};

TEST_P (LimiterOvershoot, DISABLED_WorstPeak)
{
    const int rate = GetParam();
    const char* const modes[] = { "Egg", "Chicken", "Fish", "Mushroom", "Pizza" };
    const char* const ends[] = { "0", "100" };
    constexpr int repeats = 12, repeatedPerMode = 8;

    auto plugin = Vst3Test::load ((double) rate, 512);
    ASSERT_NE (plugin, nullptr);
    const auto signals = signalsAt (rate);
    std::vector<juce::AudioBuffer<float>> clips;
    for (const auto& signal : signals)
        clips.push_back (makeClip (signal, rate));

    for (const char* mode : modes)
    {
        struct Run
        {
            float peak;
            Setting setting;
            size_t signal;
        };
        std::vector<Run> runs;

        for (const char* lowCut : { "30", "2500" })
            for (const char* highCut : { "300", "20000" })
                for (const char* bake : ends)
                    for (const char* noise : ends)
                        for (const char* modulation : ends)
                            for (const char* noiseMode : { "Before Filter", "After Filter" })
                            {
                                if (std::string (noise) == "0" && std::string (noiseMode) == "After Filter")
                                    continue;
                                const Setting setting { mode, lowCut, highCut, bake, noise, modulation, noiseMode };
                                for (size_t s = 0; s < signals.size(); ++s)
                                {
                                    const float peak = renderPeak (*plugin, setting, clips[s], rate);
                                    EXPECT_LE (peak, ceiling * 1.0005f) << rate << " Hz, " << signals[s].name << ", " << setting.describe();
                                    runs.push_back ({ peak, setting, s });
                                }
                            }

        // The closest runs again: with noise on, each run differs.
        std::sort (runs.begin(), runs.end(), [] (const Run& a, const Run& b) { return a.peak > b.peak; });
        for (size_t r = 0; r < std::min<size_t> (repeatedPerMode, runs.size()); ++r)
            for (int k = 0; k < repeats; ++k)
            {
                const float peak = renderPeak (*plugin, runs[r].setting, clips[runs[r].signal], rate);
                EXPECT_LE (peak, ceiling * 1.0005f);
                runs[r].peak = std::max (runs[r].peak, peak);
            }

        const auto worst = *std::max_element (runs.begin(), runs.end(), [] (const Run& a, const Run& b) { return a.peak < b.peak; });
        std::printf ("%s\n", row (rate, mode, { worst.peak, signals[worst.signal].name, worst.setting.describe() }).c_str());
        std::fflush (stdout);
    }
}

INSTANTIATE_TEST_SUITE_P (EveryRate, LimiterOvershoot,
                          testing::Values (8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000,
                                           352800, 384000),
                          testing::PrintToStringParamName());
