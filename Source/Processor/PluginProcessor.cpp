#include "Processor/PluginProcessor.h"

#include "Dsp/DspHelpers.h"
#include "Processor/SavedStateXml.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
constexpr float silenceThreshold = 0.0001f;

bool isSounding (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int numSamples = buffer.getNumSamples();

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* data = buffer.getReadPointer (ch);
        for (int i = 0; i < numSamples; ++i)
            if (std::abs (data[i]) > silenceThreshold)
                return true;
    }

    return false;
}

// Sets NaN and infinite samples of channels 0 and 1 to 0: a fault upstream
// must not reach a filter, delay or limiter state, which would keep it for
// good. Finite samples are only read. The scan tests the exponent bits of
// each sample (a NaN or an infinity has them all set) and vectorises; the
// rewrite runs only for a block that holds such a sample.
void zeroNonFiniteSamples (juce::AudioBuffer<float>& buffer) noexcept
{
    constexpr uint32_t exponentBits = 0x7f800000u;
    const int numSamples = buffer.getNumSamples();

    for (int ch = 0; ch < std::min (buffer.getNumChannels(), 2); ++ch)
    {
        const float* data = buffer.getReadPointer (ch);
        uint32_t found = 0;

        for (int i = 0; i < numSamples; ++i)
        {
            uint32_t bits;
            std::memcpy (&bits, data + i, sizeof bits);
            found |= (bits & exponentBits) == exponentBits ? 1u : 0u;
        }

        if (found == 0)
            continue;

        float* samples = buffer.getWritePointer (ch);
        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (samples[i]))
                samples[i] = 0.0f;
    }
}

// Calls work (start, length) for each slice of at most sliceSize samples of a
// block: a host block longer than the prepared size is processed in slices,
// and an empty block still counts as one (silent) slice.
template <typename Work>
void forEachSlice (int numSamples, int sliceSize, Work&& work)
{
    int start = 0;
    do
    {
        const int length = std::min (sliceSize, numSamples - start);
        work (start, length);
        start += length;
    }
    while (start < numSamples);
}
} // namespace

P::P()
    : Harmolant::ProcessorBase (static_cast<juce::AudioProcessor&> (*this)),
      juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      valueTreeState (*this, nullptr, "Parameters", Parameters::createParamLayout())
{
    setDefaultEditorSize (defaultEditorSize.first, defaultEditorSize.second);
    cacheParameterPointers();

    // Last: from here on the activity timer may read this processor.
    startActivityTimer();
}

P::~P()
{
    // First: no timer tick may touch this processor once its destruction has begun.
    stopActivityTimer();
    webViewState.reset();
}

void P::cacheParameterPointers()
{
    bakeValue = valueTreeState.getRawParameterValue (Parameters::bake);
    modulationValue = valueTreeState.getRawParameterValue (Parameters::modulation);
    noiseValue = valueTreeState.getRawParameterValue (Parameters::noise);
    modeValue = valueTreeState.getRawParameterValue (Parameters::mode);
    lowCutValue = valueTreeState.getRawParameterValue (Parameters::lowCut);
    highCutValue = valueTreeState.getRawParameterValue (Parameters::highCut);
    noiseModeValue = valueTreeState.getRawParameterValue (Parameters::noiseMode);
}

float P::engineLowCut (float lowCutHz) noexcept
{
    return lowCutHz <= 30.0f ? 10.0f : lowCutHz;
}

float P::engineHighCut (float highCutHz) noexcept
{
    return highCutHz >= 20000.0f ? 21500.0f : highCutHz;
}

float P::engineAmount (float percent) noexcept
{
    return 0.01f * percent;
}

int P::silentBlockLimitFor (double sampleRate, int samplesPerBlock) noexcept
{
    if (samplesPerBlock <= 0 || ! (sampleRate > 0.0))
        return 4;

    const double blocks = std::max (sampleRate * 0.2 / samplesPerBlock, 4.0);
    return (int) std::min (blocks, (double) INT_MAX);
}

void P::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    preparedBlockSize.store (std::max (samplesPerBlock, 0));
    outputChannelCount.store (getTotalNumOutputChannels());
    const int channels = outputChannelCount.load();

    const int rate = (sampleRate >= 1.0 && sampleRate < 1.0e7) ? (int) sampleRate : 44100;

    if (samplesPerBlock > 0)
    {
        engine.prepare (rate, samplesPerBlock, channels);
        engine.reset (true);
    }

    // The limiters and the engine only ever see output channels 0 and 1.
    inputLimiter.setAttack (0.00075f);
    inputLimiter.setRelease (0.05f);
    inputLimiter.setThreshold (0.0f);
    inputLimiter.setHold (0.0f);
    inputLimiter.setInputGain (0.0f);
    inputLimiter.prepare (rate, samplesPerBlock, channels);
    inputLimiter.reset();

    outputLimiter.setAttack (0.003f);
    outputLimiter.setRelease (0.1f);
    outputLimiter.setThreshold (-0.001f);
    outputLimiter.setHold (0.0f);
    outputLimiter.setInputGain (0.0f);
    outputLimiter.prepare (rate, samplesPerBlock, channels);
    outputLimiter.reset();

    const int latency = inputLimiter.getLatencySamples() + outputLimiter.getLatencySamples();
    setLatencySamples (latency);
    bypassDelay.prepare (latency);
    bypassCrossfade.prepare ((int) (rate * bypassFadeSeconds), latency + (int) (rate * engineSettleSeconds));
    dryBlock.setSize (2, std::max (samplesPerBlock, 0));

    silentBlockLimit = silentBlockLimitFor (sampleRate, samplesPerBlock);
    setBlockDurationForIdleTimeout (sampleRate, samplesPerBlock);
}

void P::restartEngine()
{
    ++engineRestartCount;
    engine.reset (true);
    engine.setMode ((int) modeValue->load());
    inputLimiter.reset();
    outputLimiter.reset();
}

void P::copyMonoAndClearUnusedOutputs (juce::AudioBuffer<float>& buffer) const noexcept
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    const int numInputs = getTotalNumInputChannels();
    const int numOutputs = std::min (getTotalNumOutputChannels(), numChannels);

    if (numSamples <= 0)
        return;

    int firstUnfilled = numInputs;

    if (numInputs == 1 && numOutputs >= 1 && numChannels > 1)
    {
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);
        firstUnfilled = 2;
    }

    // Output channels with no input would otherwise keep whatever the host
    // left in them.
    for (int ch = firstUnfilled; ch < numOutputs; ++ch)
        buffer.clear (ch, 0, numSamples);
}

void P::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    copyMonoAndClearUnusedOutputs (buffer);
    zeroNonFiniteSamples (buffer);

    const int sliceSize = preparedBlockSize.load();

    if (sliceSize <= 0 || buffer.getNumChannels() < 2)
    {
        // Not prepared: nothing may run, so the audio passes through.
        clearAudioActive();
        return;
    }

    if (! bypassCrossfade.isProcessed())
    {
        processSwitchingBlock (buffer, false);
        return;
    }

    float* channels[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };
    bypassDelay.push (channels[0], channels[1], numSamples);

    forEachSlice (numSamples, sliceSize, [&] (int start, int length)
    {
        juce::AudioBuffer<float> slice (channels, 2, start, length);
        processSlice (slice);
    });
}

void P::processSlice (juce::AudioBuffer<float>& block) noexcept
{
    if (! isSounding (block))
    {
        const std::array<float, 6> current { bakeValue->load(), modulationValue->load(),
                                             lowCutValue->load(), highCutValue->load(),
                                             modeValue->load(), noiseModeValue->load() };
        const bool unchanged = current == previousParameterValues;
        previousParameterValues = current;

        if (unchanged && silentBlockCount == silentBlockLimit)
        {
            skippingSilence = true;
            return;
        }
    }

    if (! skippingSilence && isAudioActive())
    {
        engine.requestMode ((int) modeValue->load());
    }
    else
    {
        restartEngine();
        skippingSilence = false;
    }

    markAudioActive();

    inputLimiter.process (block);

    engine.setCutoffs (engineHighCut (highCutValue->load()), engineLowCut (lowCutValue->load()));
    engine.setNoiseMode ((int) noiseModeValue->load());
    engine.setBake (engineAmount (bakeValue->load()));
    engine.setModulation (engineAmount (modulationValue->load()));
    engine.setNoiseLevel (engineAmount (noiseValue->load()));

    engine.process (block);
    outputLimiter.process (block);

    if (isSounding (block))
        silentBlockCount = 0;
    else if (silentBlockCount < silentBlockLimit)
        ++silentBlockCount;
    else
        silentBlockCount = 0;
}

void P::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    copyMonoAndClearUnusedOutputs (buffer);
    zeroNonFiniteSamples (buffer);

    if (preparedBlockSize.load() <= 0 || buffer.getNumChannels() < 2)
    {
        clearAudioActive();
        return;
    }

    if (! bypassCrossfade.isBypassed())
    {
        processSwitchingBlock (buffer, true);
        return;
    }

    // The engine and the limiters stop here and hold no input from the
    // bypassed stretch, so the next processed block restarts them rather than
    // playing stale audio.
    clearAudioActive();

    // The same delay as the processed path, so switching bypass does not
    // shift the audio.
    bypassDelay.process (buffer.getWritePointer (0), buffer.getWritePointer (1), numSamples);
}

void P::processSwitchingBlock (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept
{
    const int numSamples = buffer.getNumSamples();
    const int sliceSize = preparedBlockSize.load();
    float* channels[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };
    float* dry[2] = { dryBlock.getWritePointer (0), dryBlock.getWritePointer (1) };
    jassert (dryBlock.getNumSamples() >= sliceSize);

    // Slice by slice as processBlock does: the bypassed signal of the slice
    // (the input, delayed), the processed one in place, then the mix.
    forEachSlice (numSamples, sliceSize, [&] (int start, int length)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::copy (dry[ch], channels[ch] + start, length);
        bypassDelay.process (dry[0], dry[1], length);

        const int restarts = engineRestartCount;
        juce::AudioBuffer<float> slice (channels, 2, start, length);
        processSlice (slice);

        if (engineRestartCount != restarts)
            bypassCrossfade.restartProcessedPath();

        float* mixed[2] = { channels[0] + start, channels[1] + start };
        bypassCrossfade.process (mixed, dry, 2, length, bypassed);
    });
}

void P::seedRandomSourcesForTesting (juce::int64 seed) noexcept
{
    engine.setRandomSeed (seed);
    DspHelpers::threadRandom().setSeed (seed + 500);
}

void P::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = valueTreeState.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void P::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = SavedStateXml::parseBlock (data, sizeInBytes);
    if (xml == nullptr)
        return;

    auto state = juce::ValueTree::fromXml (*xml);
    if (! state.isValid())
        return;

    Parameters::completeRestoredState (state, valueTreeState);
    valueTreeState.replaceState (state);

    // The values are in force now; the tree takes them in place of the text
    // it was given (setting them again changes no parameter).
    valueTreeState.replaceState (Parameters::withValuesInForce (valueTreeState));
}

bool P::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new P();
}
