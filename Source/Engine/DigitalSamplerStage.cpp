/*
 * Runs the sampler stage of the Digital Sampler mode. Once per block, the bit crusher's clock and
 * reduction mix are set from the latest bake, and the crusher processes the buffer. Then each
 * sample goes through two two-pole low-passes, with left and right in two SIMD lanes, and then a
 * gain; both follow the per-sample bake values. The filters and the gain are reworked only when
 * the bake value changes, and the filter coefficients only when the cut-off changes too.
 */
#include "Engine/DigitalSamplerStage.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "Dsp/DspHelpers.h"

namespace
{
constexpr float gainPerBake = 1.0f;
constexpr float preFilterOffset = 2.16f;
constexpr float clockAtBake0 = 12019.0f;
constexpr float clockAtBake1 = 8143.0f;
constexpr float mixAtBake0 = 0.0f;
constexpr float mixAtBake1 = 0.4f;
constexpr float lowPassQ1 = 0.49f;
constexpr float lowPassQ2 = 1.3f;
} // namespace

void DigitalSamplerStage::prepare (int sampleRate, int blockSize, int numChannels)
{
    crusher.prepare (sampleRate, blockSize, numChannels);
    crusher.setClipToUnity (false);
    crusher.setBitDepth (12.0f, false);
    crusher.setPreFilterEnabled (true);
    crusher.setReductionMix (0.5f, true);
    crusher.setJitter (0.33f, true);

    lowPass1.prepare (static_cast<float> (sampleRate));
    lowPass2.prepare (static_cast<float> (sampleRate));
    lowPass1Pair = lowPass1.getPairCoefficients();
    lowPass2Pair = lowPass2.getPairCoefficients();

    // Keeps the low-pass pair below Nyquist (stable) at rates under 43.4 kHz;
    // no effect from 44.1 kHz up.
    maxCutoff = 0.495f * static_cast<float> (sampleRate);

    // -1 lies outside the 0 to 1 bake range, so the first processed sample retunes the filters and
    // sets the gain.
    lastBake = -1.0f;
    lastCutoff = -1.0f;
}

void DigitalSamplerStage::reset()
{
    crusher.reset();
    lowPass1.reset();
    lowPass2.reset();
    lastBake = -1.0f;
}

void DigitalSamplerStage::process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& bake)
{
    const float b = std::clamp (latestBake, 0.0f, 1.0f);

    const float logRate0 = std::log (std::clamp (clockAtBake0, 7000.0f, 48000.0f));
    const float logRate1 = std::log (std::clamp (clockAtBake1, 1000.0f, 21500.0f));
    // The clock is interpolated on a log scale: at bake 0.5 it is the geometric mean of 12019 Hz
    // and 8143 Hz, about 9893 Hz.
    const float clock = std::exp (std::fma (b, logRate1 - logRate0, logRate0));

    const float t = 1.0f - b;
    // The curve runs from 0 to 1 but bulges above the straight line: at bake 0.5 it is 0.5 + 0.75
    // × 0.5 × 0.125 = 0.547, so the mix is 0.219.
    const float curve = b + 0.75f * b * (t * t * t);
    const float mix = mixAtBake0 + curve * (mixAtBake1 - mixAtBake0);

    crusher.setReductionMix (mix, false);
    crusher.setSampleRate (clock, false);
    crusher.setPreFilterCutoff (preFilterOffset, false);
    crusher.process (buffer);

    const int numSamples = buffer.getNumSamples();
    const float* bakeValues = bake.getReadPointer (0);
    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);

    for (int i = 0; i < numSamples; ++i)
    {
        const float x = bakeValues[i];
        const bool bakeChanged = x != lastBake;

        if (bakeChanged)
            retuneLowPasses (x);

        // Left and right in the two lanes, through the first filter, then the second.
        __m128 pair = _mm_setr_ps (left[i], right[i], 0.0f, 0.0f);
        pair = lowPass2.processStereo (lowPass1.processStereo ({ pair }, lowPass1Pair), lowPass2Pair).v;

        if (bakeChanged)
        {
            // +1 dB per unit of bake, about 1.122 at bake 1; it is set after the filtering but
            // before this sample is scaled.
            gain = DspHelpers::decibelsToGain (gainPerBake * x);
            lastBake = x;
        }

        const __m128 scaled = _mm_mul_ps (pair, _mm_set1_ps (gain));
        _mm_store_ss (left + i, scaled);
        // Lane 1, the right channel, is moved into lane 0 for the scalar store.
        _mm_store_ss (right + i, _mm_shuffle_ps (scaled, scaled, _MM_SHUFFLE (1, 1, 1, 1)));
    }
}

void DigitalSamplerStage::retuneLowPasses (float bakeValue) noexcept
{
    // The cut-off falls exponentially with bake from about 21500 Hz to about 15000 Hz, then is
    // capped at maxCutoff. At 32 kHz the cap of 15840 Hz holds below a bake of about 0.85, and the
    // early return then skips the retune.
    const float cutoff = std::min (std::exp (std::fma (-0.36000252f, bakeValue, 9.975808f)), maxCutoff);

    if (cutoff == lastCutoff)
        return;

    // Both filters share the cut-off, so the sine and cosine are worked out once.
    float sinW = 0.0f, cosW = 0.0f;
    Harmolant::BiquadMath::sinCos (lowPass1.omegaFor (cutoff, lowPass1.getSampleRate()), Harmolant::BiquadMath::SinCos::fastApproximation, sinW, cosW);
    lowPass1.setParametersWithSinCos (cutoff, lowPassQ1, sinW, cosW);
    lowPass2.setParametersWithSinCos (cutoff, lowPassQ2, sinW, cosW);
    lowPass1Pair = lowPass1.getPairCoefficients();
    lowPass2Pair = lowPass2.getPairCoefficients();
    lastCutoff = cutoff;
}
