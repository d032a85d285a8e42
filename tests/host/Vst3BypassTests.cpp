// Switching bypass through the VST3 host while a tone plays, the way hosts
// do it: through the plug-in's bypass parameter, at block boundaries. Going
// in and coming out of bypass must neither drop the audio nor click.
#include "Vst3TestSupport.h"
#include "support/SwitchArtefacts.h"

using namespace Vst3Test;

TEST (Vst3Bypass, SwitchingInAndOutNeitherDropsNorClicks)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    setParameter (*plugin, "mode", "Mushroom");
    setParameter (*plugin, "modulation", "40");
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    // Rendered as a host renders offline (setNonRealtime, which the hosting
    // layer hands on as the VST3 offline process mode): the plug-in then never
    // takes a stall of this thread for a stopped host and restarts, so every
    // run hears the same switches however loaded the machine is. Each run
    // stalls once on purpose, longer than the pause after which a real-time
    // plug-in restarts, to show that nothing restarts.
    plugin->setNonRealtime (true);

    for (bool mono : { false, true })
    {
        for (double rate : { 44100.0, 96000.0 })
        {
            for (int blockSize : { 1, 64, 512, 4096 })
            {
                const auto name = juce::String (mono ? "mono" : "stereo") + " input, " + juce::String (rate) + " Hz, blocks of "
                                + juce::String (blockSize);
                plugin->releaseResources();
                juce::AudioProcessor::BusesLayout layout;
                layout.inputBuses.add (mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
                layout.outputBuses.add (juce::AudioChannelSet::stereo());
                ASSERT_TRUE (plugin->setBusesLayout (layout)) << name;

                // Bypassed from 0.3 s to 0.55 s (from the first block starting there).
                const auto seconds = [rate] (double s) { return (int64_t) (s * rate); };
                const int64_t total = seconds (0.9);
                std::vector<int64_t> switches;
                std::vector<std::vector<float>> output (2);
                juce::AudioBuffer<float> buffer (2, blockSize);
                juce::MidiBuffer midi;

                bool bypassed = false;
                bypass->setValue (0.0f);
                TolpHosting::prepare (*plugin, rate, blockSize);

                for (int64_t position = 0; position < total; position += blockSize)
                {
                    if (bypassed != (position >= seconds (0.3) && position < seconds (0.55)))
                    {
                        bypassed = ! bypassed;
                        bypass->setValue (bypassed ? 1.0f : 0.0f);
                        switches.push_back (position);
                    }

                    if (position <= seconds (0.2) && position + blockSize > seconds (0.2))
                        juce::Thread::sleep (150);

                    buffer.clear();
                    fillTone (buffer, mono ? 1 : 2, position, rate);
                    plugin->processBlock (buffer, midi);
                    for (int ch = 0; ch < 2; ++ch)
                        output[(size_t) ch].insert (output[(size_t) ch].end(), buffer.getReadPointer (ch),
                                                    buffer.getReadPointer (ch) + blockSize);
                }

                ASSERT_EQ (switches.size(), 2u) << name;

                // From 0.15 s on (the engine's start is behind), with everything up
                // to 0.12 s after a switch counted as near it.
                for (int ch = 0; ch < 2; ++ch)
                {
                    const auto r = SwitchArtefacts::analyse (output[(size_t) ch], seconds (0.15), switches, seconds (0.12));
                    EXPECT_LE (r.longestSilentRun, 2) << name << ", channel " << ch << ": " << r.longestSilentRun
                                                      << " silent samples from sample " << r.longestSilentRunAt << " (switches at " << switches[0]
                                                      << ", " << switches[1] << ")";
                    EXPECT_LE (r.largestStepNearSwitch, 1.5f * r.largestStepElsewhere)
                        << name << ", channel " << ch << ": step " << r.largestStepNearSwitch << " at sample "
                        << r.largestStepNearSwitchAt << " (switches at " << switches[0] << ", " << switches[1]
                        << "), largest elsewhere " << r.largestStepElsewhere;
                }
            }
        }
    }
    plugin->releaseResources();
}
