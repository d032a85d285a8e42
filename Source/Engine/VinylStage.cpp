#include "Engine/VinylStage.h"

#include "Dsp/DspHelpers.h"

#include <algorithm>

void VinylStage::prepare (int newSampleRate)
{
    sampleRate = (float) newSampleRate;
    amount.reset ((double) newSampleRate, 0.025);

    const float limit = frequencyLimit (sampleRate);
    highPass.prepare ((double) sampleRate);
    lowPass.prepare (sampleRate);
    peak.prepare (sampleRate);
    shelf.prepare (sampleRate);
    highPass.setParameters (20.0, (double) 0.71f, 0.0);
    lowPass.setParameters (std::min (20000.0f, limit), 0.71f, 0.0f);
    peak.setParameters (std::min (1700.0f, limit), 0.5f, 0.0f);
    shelf.setParameters (std::min (16000.0f, limit), 0.93f, 0.0f);

    highPass.reset();
    lowPass.reset();
    peak.reset();
    shelf.reset();
    cachedAmount = -1.0f;
}

void VinylStage::reset()
{
    highPass.reset();
    lowPass.reset();
    peak.reset();
    shelf.reset();
    amount.setCurrentAndTargetValue (amount.getCurrentValue());
    cachedAmount = -1.0f;
}

void VinylStage::setAmount (float newAmount)
{
    amount.setTargetValue (newAmount);
}

VinylStage::Settings VinylStage::settingsFor (float f) const noexcept
{
    const float s = std::sqrt (f);
    const float e = quarterRootHighPass ? std::sqrt (s) : f;
    const float f3 = f * f * f;

    Settings result;
    result.highPassFrequency = (double) (20.0f * std::pow (0.05f * highPassEnd, e));
    result.highPassQ = (double) ((1.0f - s) * 0.79f + s * highPassEndQ);
    result.lowPassFrequency = 21500.0f * std::pow (lowPassEnd * 4.6511628e-5f, f);
    result.lowPassQ = (1.0f - s) * 0.71f + s * lowPassEndQ;
    result.peakGainDecibels = f3 * peakGain;
    result.shelfGainDecibels = f3 * shelfGain;
    result.gain = DspHelpers::decibelsToGain (f * outputGainPerUnit);
    return result;
}

void VinylStage::updateCoefficients (float f)
{
    const auto settings = settingsFor (f);
    const float limit = frequencyLimit (sampleRate);

    highPass.setParameters (std::min (settings.highPassFrequency, (double) limit), settings.highPassQ, 0.0);
    lowPass.setParameters (std::min (settings.lowPassFrequency, limit), settings.lowPassQ, 0.0f);

    if (peakEnabled)
        peak.setParameters (std::min (peakFrequency, limit), peakQ, settings.peakGainDecibels);

    if (shelfEnabled)
        shelf.setParameters (std::min (shelfFrequency, limit), shelfQ, settings.shelfGainDecibels);

    cachedGain = settings.gain;
    cachedAmount = f;
}

void VinylStage::process (juce::AudioBuffer<float>& buffer)
{
    jassert (buffer.getNumChannels() >= 2);
    float* const left = buffer.getWritePointer (0);
    float* const right = buffer.getWritePointer (1);
    const int numSamples = buffer.getNumSamples();
    int i = 0;

    // While the amount glides, the coefficients follow it sample by sample:
    // a stretch's coefficients are worked out first (their library calls
    // away from the filters), then the stretch is filtered with them.
    constexpr int stretch = 16;

    while (i < numSamples && amount.isSmoothing())
    {
        const int count = std::min (stretch, numSamples - i);
        Coefficients designs[stretch];

        for (int j = 0; j < count; ++j)
        {
            const float f = amount.getNextValue();
            if (f < cachedAmount || f > cachedAmount)
                updateCoefficients (f);

            designs[j] = { peak.getCoefficients(), shelf.getCoefficients(), highPass.getCoefficients(),
                           lowPass.getCoefficients(), cachedGain };
        }

        if (peakEnabled)
            shelfEnabled ? processGliding<true, true> (left, right, i, count, designs) : processGliding<true, false> (left, right, i, count, designs);
        else
            shelfEnabled ? processGliding<false, true> (left, right, i, count, designs) : processGliding<false, false> (left, right, i, count, designs);

        i += count;
    }

    if (i == numSamples)
        return;

    // The amount stands at its target for the rest of the block.
    const float f = amount.getNextValue();
    if (f < cachedAmount || f > cachedAmount)
        updateCoefficients (f);

    if (peakEnabled)
        shelfEnabled ? processSteady<true, true> (left, right, i, numSamples) : processSteady<true, false> (left, right, i, numSamples);
    else
        shelfEnabled ? processSteady<false, true> (left, right, i, numSamples) : processSteady<false, false> (left, right, i, numSamples);
}

VinylStage::Kernels::Kernels (const VinylStage& stage) noexcept
    : peak (stage.peak), shelf (stage.shelf), lowPass (stage.lowPass), highPass (stage.highPass)
{
}

void VinylStage::Kernels::store (VinylStage& stage) const noexcept
{
    peak.storeState (stage.peak);
    shelf.storeState (stage.shelf);
    highPass.storeState (stage.highPass);
    lowPass.storeState (stage.lowPass);
}

template <bool withPeak, bool withShelf>
void VinylStage::processSteady (float* left, float* right, int start, int end) noexcept
{
    Kernels k (*this);
    const auto gain = Pair::both (cachedGain);

    for (int i = start; i < end; ++i)
    {
        auto x = Pair::at (left, right, i);
        if constexpr (withPeak)
            x = k.peak.process (x);
        if constexpr (withShelf)
            x = k.shelf.process (x);
        x = Harmolant::narrow (k.highPass.process (Harmolant::widen (x)));
        (k.lowPass.process (x) * gain).storeAt (left, right, i);
    }

    k.store (*this);
}

template <bool withPeak, bool withShelf>
void VinylStage::processGliding (float* left, float* right, int start, int count, const Coefficients* designs) noexcept
{
    Kernels k (*this);

    const auto with = [] (auto& kernel, auto x, const auto& c)
    {
        using P = decltype (x);
        return kernel.processWith (x, P::both (c.b0), P::both (c.b1), P::both (c.b2), P::both (c.a1), P::both (c.a2));
    };

    for (int j = 0; j < count; ++j)
    {
        const auto& d = designs[j];
        auto x = Pair::at (left, right, start + j);
        if constexpr (withPeak)
            x = with (k.peak, x, d.peak);
        if constexpr (withShelf)
            x = with (k.shelf, x, d.shelf);
        x = Harmolant::narrow (with (k.highPass, Harmolant::widen (x), d.highPass));
        (with (k.lowPass, x, d.lowPass) * Pair::both (d.gain)).storeAt (left, right, start + j);
    }

    k.store (*this);
}
