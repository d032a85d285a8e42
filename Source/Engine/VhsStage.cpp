#include "Engine/VhsStage.h"

#include <cmath>


void VhsStage::prepare (int sampleRate, int blockSize, int numChannels)
{
    const auto rate = static_cast<float> (sampleRate);
    peakA.prepare (rate);
    peakB.prepare (rate);
    shelf.prepare (rate);
    peakA.setParameters (peakAFrequency, peakAQ, 0.0f);
    peakB.setParameters (peakBFrequency, peakBQ, 0.0f);
    shelf.setParameters (shelfFrequency, shelfQ, 0.0f);

    if (delayEnabled)
    {
        delayBank.prepare (static_cast<double> (sampleRate), blockSize, numChannels);
        delayBank.reset();
        delayBank.invertRight = invertDelayRight;
        delayBank.stage1Rate.setCurrentAndTargetValue (0.3f);
        delayBank.stage2Rate.setCurrentAndTargetValue (6.0f);

        for (auto* lfo : { &delayBank.stage1Lfo, &delayBank.stage2Lfo })
        {
            lfo->setDrift (10.0f, true);
            lfo->setSmoothing (50.0f, true);
        }
    }

    stereoWidth.prepare (sampleRate);
    reset();
}

void VhsStage::setRandomSeed (juce::int64 seed) noexcept
{
    delayBank.setRandomSeed (seed);
}

void VhsStage::reset()
{
    peakA.reset();
    peakB.reset();
    shelf.reset();
    delayBank.reset();
    stereoWidth.reset();
    lastFilterBake = -1.0f;
    lastGainBake = -1.0f;
}

void VhsStage::runSteadyFilters (float* left, float* right, int start, int end, bool runPeakB) noexcept
{
    // The filters keep their coefficients: their kernels hold coefficients
    // and states in registers over the stretch.
    using Kernel = Harmolant::BiquadFilter<float>::Stereo;
    using Pair = Harmolant::StereoPair<float>;
    Kernel a (peakA), b (peakB), h (shelf);

    for (int i = start; i < end; ++i)
    {
        auto pair = a.process (Pair::at (left, right, i));
        if (runPeakB)
            pair = b.process (pair);
        h.process (pair).storeAt (left, right, i);
    }

    a.storeState (peakA);
    if (runPeakB)
        b.storeState (peakB);
    h.storeState (shelf);
}

void VhsStage::runFourRedesigned (float* left, float* right, const float* b, int start, bool runPeakB) noexcept
{
    // Four samples, each with the designs of its own bake, worked out side by
    // side; a bake repeated within them gives the same design again. The
    // filters end with the last sample's designs, as setParameters leaves them.
    using Filter = Harmolant::BiquadFilter<float>;
    float gainsA[4], gainsB[4], gainsShelf[4];

    for (int j = 0; j < 4; ++j)
    {
        gainsA[j] = b[start + j] * peakAGainPerBake;
        gainsB[j] = b[start + j] * peakBGainPerBake;
        gainsShelf[j] = b[start + j] * shelfGainPerBake;
    }

    Filter::Coefficients designsA[4], designsB[4], designsShelf[4];
    peakA.coefficientsForGains (peakAFrequency, peakAQ, gainsA, designsA);
    if (peakBGainPerBake > 0.0f)
        peakB.coefficientsForGains (peakBFrequency, peakBQ, gainsB, designsB);
    shelf.coefficientsForGains (shelfFrequency, shelfQ, gainsShelf, designsShelf);

    for (int j = 0; j < 4; ++j)
    {
        const int i = start + j;
        auto pair = peakA.processStereo (Harmolant::StereoPair<float>::at (left, right, i), Filter::pairCoefficientsOf (designsA[j]));
        if (runPeakB)
            pair = peakB.processStereo (pair, Filter::pairCoefficientsOf (designsB[j]));
        shelf.processStereo (pair, Filter::pairCoefficientsOf (designsShelf[j])).storeAt (left, right, i);
    }

    peakA.setDesign ({ peakAFrequency, peakAQ, gainsA[3], designsA[3] });
    if (peakBGainPerBake > 0.0f)
        peakB.setDesign ({ peakBFrequency, peakBQ, gainsB[3], designsB[3] });
    shelf.setDesign ({ shelfFrequency, shelfQ, gainsShelf[3], designsShelf[3] });
    lastFilterBake = b[start + 3];
}

void VhsStage::applyFilters (float* left, float* right, const float* b, int numSamples) noexcept
{
    const bool runPeakB = peakBGainPerBake > 0.01f;
    int i = 0;

    while (i < numSamples)
    {
        if (b[i] == lastFilterBake)
        {
            int end = i + 1;
            while (end < numSamples && b[end] == lastFilterBake)
                ++end;

            runSteadyFilters (left, right, i, end, runPeakB);
            i = end;
            continue;
        }

        if (i + 4 <= numSamples)
        {
            runFourRedesigned (left, right, b, i, runPeakB);
            i += 4;
            continue;
        }

        peakA.setParameters (peakAFrequency, peakAQ, b[i] * peakAGainPerBake);
        if (peakBGainPerBake > 0.0f)
            peakB.setParameters (peakBFrequency, peakBQ, b[i] * peakBGainPerBake);
        shelf.setParameters (shelfFrequency, shelfQ, b[i] * shelfGainPerBake);
            lastFilterBake = b[i];
        runSteadyFilters (left, right, i, i + 1, runPeakB);
        ++i;
    }
}

void VhsStage::applyGain (float* left, float* right, const float* b, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        if (b[i] != lastGainBake)
        {
            const float decibels = b[i] * gainPerBake;
            gain = decibels <= -120.0f ? 0.0f : std::exp2 (decibels * 0.166096404f);
            lastGainBake = b[i];
        }

        left[i] *= gain;
        right[i] *= gain;
    }
}

void VhsStage::process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& bake)
{
    if (delayEnabled)
    {
        delayBank.stage1Depth.setTargetValue (modulationAmount * delayDepth1PerModulation);
        delayBank.stage2Depth.setTargetValue (modulationAmount * delayDepth2PerModulation);
        delayBank.process (buffer, 1);
    }

    const int numSamples = buffer.getNumSamples();
    const float* b = bake.getReadPointer (0);
    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);

    applyFilters (left, right, b, numSamples);

    if (width < 1.0f)
    {
        stereoWidth.setWidth (1.0f + (width - 1.0f) * bakeAmount);
        stereoWidth.process (buffer);
    }

    applyGain (left, right, b, numSamples);
}
