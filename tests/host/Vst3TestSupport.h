#pragma once

// Helpers for tests that meet the built TOLP.vst3 as a VST3 host does: loaded
// through JUCE's VST3 hosting, with the plug-in's VST3 component reached
// directly where the hosting layer would stand in the way.
#include "hosting/PluginHost.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <pluginterfaces/vst/ivstcomponent.h>
#include <public.sdk/source/common/memorystream.h>
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <utility>

namespace Vst3Test
{

// The plug-in under test: the built TOLP.vst3, or the bundle that
// TOLP_TEST_VST3 names (another build of it, loaded by this host).
inline juce::File bundle()
{
    if (const auto* path = std::getenv ("TOLP_TEST_VST3"); path != nullptr && *path != 0)
        return juce::File (path);

    return juce::File (TOLP_VST3_PATH);
}

// Loads the built plug-in; fails the calling test when it cannot.
inline std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = 44100.0, int blockSize = 512)
{
    juce::String error;
    auto plugin = TolpHosting::loadVst3 (bundle(), sampleRate, blockSize, error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

// The plug-in's VST3 component, as the hosting layer holds it.
inline Steinberg::Vst::IComponent& componentOf (juce::AudioPluginInstance& plugin)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;

    plugin.getExtensions (visitor);
    jassert (visitor.component != nullptr);
    return *visitor.component;
}

// The raw chunk IComponent::getState writes, as a host stores it.
inline juce::MemoryBlock getChunk (Steinberg::Vst::IComponent& component)
{
    Steinberg::MemoryStream stream;
    EXPECT_EQ (component.getState (&stream), Steinberg::kResultOk);
    return { stream.getData(), (size_t) stream.getSize() };
}

// Hands a raw chunk to IComponent::setState, as a host restoring a project does.
inline Steinberg::tresult setChunk (Steinberg::Vst::IComponent& component, const juce::MemoryBlock& chunk)
{
    juce::MemoryBlock copy (chunk);
    Steinberg::MemoryStream stream (copy.getData(), (Steinberg::TSize) copy.getSize());
    return component.setState (&stream);
}

// Sets a parameter by ID to a value given as the host would type it.
inline void setParameter (juce::AudioPluginInstance& plugin, const char* id, const char* text)
{
    auto* parameter = TolpHosting::findParameter (plugin, id);
    ASSERT_NE (parameter, nullptr) << id;
    juce::String error;
    ASSERT_TRUE (TolpHosting::setParameterFromText (*parameter, text, error)) << error;
}

// Sets parameters by ID and runs one silent block, which hands the changes
// to the plug-in (a host's parameter changes travel with the next block).
inline void setParametersAndApply (juce::AudioPluginInstance& plugin,
                                   std::initializer_list<std::pair<const char*, const char*>> values)
{
    for (auto [id, text] : values)
        setParameter (plugin, id, text);

    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    plugin.prepareToPlay (44100.0, 64);
    plugin.processBlock (buffer, midi);
    plugin.releaseResources();
}

// Fills a buffer with a sine tone of the given amplitude and frequency,
// continuing from the sample index given.
inline void fillTone (juce::AudioBuffer<float>& buffer, int numChannels, int64_t firstSample,
                      double sampleRate, double frequency = 440.0, float amplitude = 0.5f)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto phase = 2.0 * juce::MathConstants<double>::pi * frequency * (double) (firstSample + i) / sampleRate;
        const auto s = amplitude * (float) std::sin (phase);
        for (int ch = 0; ch < numChannels; ++ch)
            buffer.setSample (ch, i, s);
    }
}

} // namespace Vst3Test
