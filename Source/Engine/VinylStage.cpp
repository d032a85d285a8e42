/*
 * Implements one Vinyl stage whose high-pass, low-pass, peak, shelf and gain all follow a 25 ms
 * amount ramp. settingsOf maps an amount, or four amounts in lanes, to those settings.
 * updateCoefficients writes one amount's settings into the filters and caches its gain and amount,
 * while designFour computes four samples' coefficients without touching the filters. process
 * filters the gliding part of a block in stretches of up to 16 samples, each sample with its own
 * coefficients, and runs the steady remainder through withSteadyRun. A cachedAmount of -1 means
 * nothing has been designed since prepare or reset.
 */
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
    // The filters start neutral: a 20 Hz high-pass, the low-pass at 20 kHz or the rate limit, and
    // the peak and shelf at 0 dB.
    highPass.setParameters (20.0, (double) 0.71f, 0.0);
    lowPass.setParameters (std::min (20000.0f, limit), 0.71f, 0.0f);
    peak.setParameters (std::min (1700.0f, limit), 0.5f, 0.0f);
    shelf.setParameters (std::min (16000.0f, limit), 0.93f, 0.0f);

    highPass.reset();
    lowPass.reset();
    peak.reset();
    shelf.reset();
    // -1 lies outside 0..1, so the next amount read always counts as new and triggers a redesign.
    cachedAmount = -1.0f;
}

void VinylStage::reset()
{
    highPass.reset();
    lowPass.reset();
    peak.reset();
    shelf.reset();
    // The ramp holds its current value, stopping any glide where it stands.
    amount.setCurrentAndTargetValue (amount.getCurrentValue());
    cachedAmount = -1.0f;
}

void VinylStage::setAmount (float newAmount)
{
    amount.setTargetValue (newAmount);
}

template <typename Number>
VinylStage::SettingsOf<Number> VinylStage::settingsOf (Number f) const noexcept
{
    using std::sqrt;
    using Harmolant::sqrt;
    const auto eachLane = [] (Number x, auto function)
    {
        // A float calls the function directly; four lanes apply it lane by lane.
        if constexpr (std::is_same_v<Number, float>)
            return function (x);
        else
            return Harmolant::eachLane (x, function);
    };

    const Number s = sqrt (f);
    // The high-pass frequency is 20 Hz at 0 and highPassEnd at 1. With highPassEnd 345 and the
    // quarter root, an amount of 0.0625 gives e = 0.5 and 20·sqrt(17.25), about 83 Hz.
    const Number e = quarterRootHighPass ? sqrt (s) : f;
    const Number f3 = f * f * f;
    const Number one (1.0f);
    // The low-pass runs from 21500 Hz at 0 to lowPassEnd at 1, since 21500 × 4.6511628e-5 is 1.
    // The Qs blend by the square root, and the peak and shelf gains scale with the cube: 0.5 gives
    // one eighth of their end gain.
    const float highPassBase = 0.05f * highPassEnd, lowPassBase = lowPassEnd * 4.6511628e-5f;

    return { Number (20.0f) * eachLane (e, [highPassBase] (float x) { return std::pow (highPassBase, x); }),
             (one - s) * Number (0.79f) + s * Number (highPassEndQ),
             Number (21500.0f) * eachLane (f, [lowPassBase] (float x) { return std::pow (lowPassBase, x); }),
             (one - s) * Number (0.71f) + s * Number (lowPassEndQ),
             f3 * Number (peakGain),
             f3 * Number (shelfGain),
             eachLane (f * Number (outputGainPerUnit), [] (float x) { return DspHelpers::decibelsToGain (x, DspHelpers::silenceDecibels); }) };
}

VinylStage::Settings VinylStage::settingsFor (float f) const noexcept
{
    // Same as settingsOf, with the high-pass settings widened to double for its filter.
    const auto settings = settingsOf (f);
    return { (double) settings.highPassFrequency, (double) settings.highPassQ, settings.lowPassFrequency, settings.lowPassQ,
             settings.peakGainDecibels, settings.shelfGainDecibels, settings.gain };
}

void VinylStage::updateCoefficients (float f)
{
    const auto settings = settingsFor (f);
    const float limit = frequencyLimit (sampleRate);

    // Every frequency is clamped to the rate's limit. Disabled peaks and shelves are left as
    // designed at prepare.
    highPass.setParameters (std::min (settings.highPassFrequency, (double) limit), settings.highPassQ, 0.0);
    lowPass.setParameters (std::min (settings.lowPassFrequency, limit), settings.lowPassQ, 0.0f);

    if (peakEnabled)
        peak.setParameters (std::min (peakFrequency, limit), peakQ, settings.peakGainDecibels);

    if (shelfEnabled)
        shelf.setParameters (std::min (shelfFrequency, limit), shelfQ, settings.shelfGainDecibels);

    cachedGain = settings.gain;
    // Recording the amount lets the steady paths skip redesigning while it stands.
    cachedAmount = f;
}

void VinylStage::designFour (const float* amounts, int j, Designs& d) noexcept
{
    using Harmolant::FourLanes;
    // Reads amounts[j] to amounts[j + 3] and writes columns j to j + 3 of each design.
    const auto settings = settingsOf (FourLanes::load (amounts + j));
    const float limit = frequencyLimit (sampleRate);

    const auto store = [j] (float (&out)[5][stretch], const Harmolant::BiquadFilter<float>::FourCoefficients& k)
    {
        k.b0.store (out[0] + j);
        k.b1.store (out[1] + j);
        k.b2.store (out[2] + j);
        k.a1.store (out[3] + j);
        k.a2.store (out[4] + j);
    };

    store (d.lowPass, lowPass.coefficientsOfFour (min (settings.lowPassFrequency, FourLanes (limit)), settings.lowPassQ));

    if (peakEnabled)
        store (d.peak, peak.coefficientsForGains (std::min (peakFrequency, limit), peakQ, settings.peakGainDecibels));

    if (shelfEnabled)
        store (d.shelf, shelf.coefficientsForGains (std::min (shelfFrequency, limit), shelfQ, settings.shelfGainDecibels));

    settings.gain.store (d.gain + j);

    // The high-pass settings are computed in float lanes, then clamped and designed in double lane
    // by lane.
    alignas (16) float frequencies[4], qs[4];
    settings.highPassFrequency.store (frequencies);
    settings.highPassQ.store (qs);
    double highPassFrequencies[4], highPassQs[4], highPassDesigns[5][4];
    for (int lane = 0; lane < 4; ++lane)
    {
        highPassFrequencies[lane] = std::min ((double) frequencies[lane], (double) limit);
        highPassQs[lane] = (double) qs[lane];
    }
    highPass.coefficientsOfFour (highPassFrequencies, highPassQs, highPassDesigns);
    for (int i = 0; i < 5; ++i)
        std::copy (highPassDesigns[i], highPassDesigns[i] + 4, d.highPass[i] + j);
}

void VinylStage::process (juce::AudioBuffer<float>& buffer)
{
    jassert (buffer.getNumChannels() >= 2);
    float* const left = buffer.getWritePointer (0);
    float* const right = buffer.getWritePointer (1);
    const int numSamples = buffer.getNumSamples();
    int i = 0;

    // Compares with < and > so that a NaN never counts as a change.
    const auto differs = [] (float a, float b) { return a < b || a > b; };

    // While the amount glides, the coefficients follow it sample by sample:
    // a stretch's coefficients are worked out first, four samples side by
    // side, then the stretch is filtered with them. The filters themselves
    // are given the last amount's coefficients once, when the glide leaves them.
    bool filtersBehind = false;
    float designed = cachedAmount; // the amount the latest coefficients belong to

    while (i < numSamples && amount.isSmoothing())
    {
        const int count = std::min (stretch, numSamples - i);
        // Three spare slots let the last four-wide design read past count.
        alignas (16) float amounts[stretch + 3];
        for (int j = 0; j < count; ++j)
        {
            const float f = amount.getNextValue();
            if (differs (f, designed))
                designed = f;
            amounts[j] = designed;
        }

        Designs designs;
        // Every amount here is one that was (or is now) designed for, unless
        // none was since prepare or reset: then the filters keep theirs.
        if (! (amounts[0] == -1.0f))
        {
            // Pads with the last amount. With count 6, for example, designFour runs at columns 0
            // and 4, and columns 6 and 7 repeat column 5.
            for (int j = count; j < count + 3; ++j)
                amounts[j] = amounts[count - 1];
            for (int j = 0; j < count; j += 4)
                designFour (amounts, j, designs);
            // The filters themselves still hold older coefficients; only the stretch's designs
            // moved.
            filtersBehind = true;
        }
        else
        {
            // Designs one amount at a time through the filters and copies their coefficients into
            // the stretch.
            for (int j = 0; j < count; ++j)
            {
                if (differs (amounts[j], cachedAmount))
                    updateCoefficients (amounts[j]);

                const auto store = [j] (auto& out, const auto& k)
                {
                    out[0][j] = k.b0;
                    out[1][j] = k.b1;
                    out[2][j] = k.b2;
                    out[3][j] = k.a1;
                    out[4][j] = k.a2;
                };
                store (designs.peak, peak.getCoefficients());
                store (designs.shelf, shelf.getCoefficients());
                store (designs.lowPass, lowPass.getCoefficients());
                store (designs.highPass, highPass.getCoefficients());
                designs.gain[j] = cachedGain;
            }
        }

        // Four instantiations keep the enabled checks out of the per-sample loop.
        if (peakEnabled)
            shelfEnabled ? processGliding<true, true> (left, right, i, count, designs) : processGliding<true, false> (left, right, i, count, designs);
        else
            shelfEnabled ? processGliding<false, true> (left, right, i, count, designs) : processGliding<false, false> (left, right, i, count, designs);

        i += count;
    }

    // Brings the filters, cachedGain and cachedAmount to the last designed amount once, so the
    // steady path and the next block start from it.
    if (filtersBehind)
        updateCoefficients (designed);

    if (i == numSamples)
        return;

    // The amount stands at its target for the rest of the block.
    withSteadyRun ([=] (auto& run)
    {
        for (int j = i; j < numSamples; ++j)
            run.process (Pair::at (left, right, j)).storeAt (left, right, j);
    });
}

// Copies each filter's coefficients and state into a register kernel.
VinylStage::Kernels::Kernels (const VinylStage& stage) noexcept
    : peak (stage.peak), shelf (stage.shelf), lowPass (stage.lowPass), highPass (stage.highPass)
{
}

// Writes only the kernels' states back; coefficients stay as the filters hold them.
void VinylStage::Kernels::store (VinylStage& stage) const noexcept
{
    peak.storeState (stage.peak);
    shelf.storeState (stage.shelf);
    highPass.storeState (stage.highPass);
    lowPass.storeState (stage.lowPass);
}

template <bool withPeak, bool withShelf>
void VinylStage::processGliding (float* left, float* right, int start, int count, const Designs& d) noexcept
{
    Kernels k (*this);

    const auto with = [] (auto& kernel, auto x, const auto& c, int j)
    {
        using Lanes = decltype (x);
        // Each sample's coefficient is broadcast to both lanes.
        return kernel.processWith (x, Lanes::both (c[0][j]), Lanes::both (c[1][j]), Lanes::both (c[2][j]), Lanes::both (c[3][j]),
                                   Lanes::both (c[4][j]));
    };

    for (int j = 0; j < count; ++j)
    {
        auto x = Pair::at (left, right, start + j);
        if constexpr (withPeak)
            x = with (k.peak, x, d.peak, j);
        if constexpr (withShelf)
            x = with (k.shelf, x, d.shelf, j);
        // The high-pass runs in double, widening the pair and narrowing it back.
        x = Harmolant::narrow (with (k.highPass, Harmolant::widen (x), d.highPass, j));
        (with (k.lowPass, x, d.lowPass, j) * Pair::both (d.gain[j])).storeAt (left, right, start + j);
    }

    // Saves the states so the next stretch or steady run continues from them.
    k.store (*this);
}
