/*
 * Runs one VHS stage over a stereo block. When delayEnabled, the modulated delay bank runs first.
 * Then come two peaks and a high shelf, whose dB gains are the per-sample bake times their
 * per-bake settings, an optional width narrowing scaled by the stage's bake share, and an output
 * gain driven by bake. The filters and the gain each keep a PerSampleCache of the bake they last
 * used, so a bake that stands reuses its coefficients or gain. prepare designs the filters flat
 * and sets up the bank before reset clears the states and both caches.
 */
#include "Engine/VhsStage.h"

#include "Dsp/DspHelpers.h"

#include <cmath>


void VhsStage::prepare (int sampleRate, int blockSize, int numChannels)
{
    const auto rate = static_cast<float> (sampleRate);
    peakA.prepare (rate);
    peakB.prepare (rate);
    shelf.prepare (rate);
    // The filters start at 0 dB gain; their gains that depend on bake are only written later,
    // inside applyFilters.
    peakA.setParameters (peakAFrequency, peakAQ, 0.0f);
    peakB.setParameters (peakBFrequency, peakBQ, 0.0f);
    shelf.setParameters (shelfFrequency, shelfQ, 0.0f);

    // The bank is prepared only when enabled. Its two rates are fixed here (0.3 and 6.0), while
    // its depths are retargeted in every process call.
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
    // reset comes last, so no filter state or cached bake survives from an earlier rate.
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
    lastFilterBake.reset();
    lastGainBake.reset();
}

void VhsStage::applyFilters (float* left, float* right, const float* b, int numSamples) noexcept
{
    // The filters' kernels hold their states in registers over the block.
    // Where the bake stands still they keep their coefficients; where it
    // moves, four samples' designs are worked out side by side, each sample
    // running with the designs of its own bake (a bake repeated within them
    // gives the same design again). The filters end with the last sample's
    // designs, as setParameters leaves them.
    using Filter = Harmolant::BiquadFilter<float>;
    using Pair = Harmolant::StereoPair<float>;
    // runPeakB skips filtering through the second peak unless its gain exceeds 0.01 dB per unit
    // bake. designPeakB still redesigns it for any positive gain. With a gain of 0, designsB stays
    // zero-initialised and is never read, because runPeakB is then false too.
    const bool runPeakB = peakBGainPerBake > 0.01f;
    const bool designPeakB = peakBGainPerBake > 0.0f;
    Filter::Stereo a (peakA), p (peakB), h (shelf);

    const auto runSample = [&] (int i)
    {
        auto pair = a.process (Pair::at (left, right, i));
        if (runPeakB)
            pair = p.process (pair);
        h.process (pair).storeAt (left, right, i);
    };

    // True while the kernels hold the filters' stored coefficients. The four-sample path runs with
    // explicit coefficients and clears it, so a following steady run reloads first.
    bool kernelsCurrent = true;
    const auto loadCoefficients = [&]
    {
        a.loadCoefficients (peakA);
        p.loadCoefficients (peakB);
        h.loadCoefficients (shelf);
        kernelsCurrent = true;
    };

    int i = 0;

    while (i < numSamples)
    {
        if (lastFilterBake.holds (b[i]))
        {
            if (! kernelsCurrent)
                loadCoefficients();

            for (; i < numSamples && lastFilterBake.holds (b[i]); ++i)
                runSample (i);

            continue;
        }

        // With four samples left and a moving bake, each filter designs all four gains in one
        // call. For example, a bake of 0.5 with peakAGainPerBake 6 gives 3 dB for that sample.
        if (i + 4 <= numSamples)
        {
            float gainsA[4], gainsB[4], gainsShelf[4];

            for (int j = 0; j < 4; ++j)
            {
                gainsA[j] = b[i + j] * peakAGainPerBake;
                gainsB[j] = b[i + j] * peakBGainPerBake;
                gainsShelf[j] = b[i + j] * shelfGainPerBake;
            }

            Filter::Coefficients designsA[4], designsB[4] {}, designsShelf[4];
            peakA.coefficientsForGains (peakAFrequency, peakAQ, gainsA, designsA);
            if (designPeakB)
                peakB.coefficientsForGains (peakBFrequency, peakBQ, gainsB, designsB);
            shelf.coefficientsForGains (shelfFrequency, shelfQ, gainsShelf, designsShelf);

            for (int j = 0; j < 4; ++j)
            {
                const auto ka = Filter::pairCoefficientsOf (designsA[j]);
                const auto kh = Filter::pairCoefficientsOf (designsShelf[j]);
                auto pair = a.processWith (Pair::at (left, right, i + j), ka.b0, ka.b1, ka.b2, ka.a1, ka.a2);

                if (runPeakB)
                {
                    const auto kb = Filter::pairCoefficientsOf (designsB[j]);
                    pair = p.processWith (pair, kb.b0, kb.b1, kb.b2, kb.a1, kb.a2);
                }

                h.processWith (pair, kh.b0, kh.b1, kh.b2, kh.a1, kh.a2).storeAt (left, right, i + j);
            }

            // The filters keep the fourth sample's design and the cache remembers its bake, so a
            // next bake equal to b[i + 3] takes the steady path with these coefficients.
            peakA.setDesign ({ peakAFrequency, peakAQ, gainsA[3], designsA[3] });
            if (designPeakB)
                peakB.setDesign ({ peakBFrequency, peakBQ, gainsB[3], designsB[3] });
            shelf.setDesign ({ shelfFrequency, shelfQ, gainsShelf[3], designsShelf[3] });
            lastFilterBake.remember (b[i + 3]);
            kernelsCurrent = false;
            i += 4;
        }
        else
        {
            // With fewer than four samples left, each sample is designed alone and its
            // coefficients are loaded at once.
            peakA.setParameters (peakAFrequency, peakAQ, b[i] * peakAGainPerBake);
            if (designPeakB)
                peakB.setParameters (peakBFrequency, peakBQ, b[i] * peakBGainPerBake);
            shelf.setParameters (shelfFrequency, shelfQ, b[i] * shelfGainPerBake);
            lastFilterBake.remember (b[i]);
            loadCoefficients();
            runSample (i);
            ++i;
        }
    }

    // Only the state goes back to the filters. p is written back only when it ran, so a skipped
    // second peak keeps its earlier state.
    a.storeState (peakA);
    if (runPeakB)
        p.storeState (peakB);
    h.storeState (shelf);
}

void VhsStage::applyGain (float* left, float* right, const float* b, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        // gain is a member and persists across blocks; it is recomputed only when the cache
        // reports a new bake. For example, a bake of 0.5 with gainPerBake -6 gives -3 dB, about
        // 0.708.
        if (lastGainBake.needsUpdate (b[i]))
            gain = DspHelpers::decibelsToGain (b[i] * gainPerBake, DspHelpers::silenceDecibels);

        left[i] *= gain;
        right[i] *= gain;
    }
}

void VhsStage::process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& bake)
{
    if (delayEnabled)
    {
        // Depths are in ms per unit of the stage's modulation share. A share of 0.5 targets 1 ms
        // and 0.5 ms with the default settings.
        delayBank.stage1Depth.setTargetValue (modulationAmount * delayDepth1PerModulation);
        delayBank.stage2Depth.setTargetValue (modulationAmount * delayDepth2PerModulation);
        delayBank.process (buffer, 1);
    }

    const int numSamples = buffer.getNumSamples();
    // Only channel 0 of the bake buffer is read, one value per sample, so it must hold at least
    // numSamples values.
    const float* b = bake.getReadPointer (0);
    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);

    applyFilters (left, right, b, numSamples);

    if (width < 1.0f)
    {
        // The width uses the block's bakeAmount, not the per-sample bake. With width 0.5 and
        // bakeAmount 0.4 it is 1 + (-0.5)(0.4) = 0.8.
        stereoWidth.setWidth (1.0f + (width - 1.0f) * bakeAmount);
        stereoWidth.process (buffer);
    }

    applyGain (left, right, b, numSamples);
}
