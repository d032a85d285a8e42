/*
 * Runs the stereo delay in parts no longer than the prepared block size. For each part
 * computeSweeps writes the per-sample mix, LFO phases and cosine LFO values into sweepValues, then
 * processPart reads them to set each side's delay, filters the wet pair together in two SIMD
 * lanes, adds it to the dry signal and shelves the sum. One phase is shared: the right side reads
 * it shifted by phaseOffset unless inverted. prepare must run before process, since it sizes the
 * delay lines and sweepValues.
 */
#include "Dsp/StereoModulatedDelay.h"

#include "Dsp/DspHelpers.h"

#include <emmintrin.h>

#include <algorithm>

StereoModulatedDelay::StereoModulatedDelay()
{
    mix.setCurrentAndTargetValue (1.0f);
}

void StereoModulatedDelay::prepare (double newSampleRate, int blockSize, int numChannels)
{
    sampleRate = (float) newSampleRate;

    // At 44100 Hz, 0.2 s is 8820 samples, the default maximumDelay; the sweep itself reaches at
    // most 18 ms.
    const int maximumDelaySamples = (int) std::ceil (0.2 * newSampleRate);
    maximumDelay = (float) maximumDelaySamples;
    const juce::dsp::ProcessSpec spec { (double) sampleRate, (juce::uint32) blockSize, (juce::uint32) numChannels };

    for (auto* line : { &leftDelay, &rightDelay })
    {
        line->prepare (spec);
        line->setMaximumDelayInSamples (maximumDelaySamples);
        line->reset();
    }

    leftLfo.prepare ((int) newSampleRate, blockSize);
    rightLfo.prepare ((int) newSampleRate, blockSize);

    mix.reset (newSampleRate, 0.05);

    wetLowPass.prepare (sampleRate);
    outputShelf.prepare (sampleRate);
    wetLowPass.setParameters (3750.0f, 0.71f, 0.0f);
    outputShelf.setParameters (DspHelpers::limitFrequency (5000.0f, sampleRate), 0.19f, -4.0f);
    // processPart reads these copies, so every later setParameters must be followed by a fresh
    // copy, as processPart does.
    wetLowPassPair = wetLowPass.getPairCoefficients();
    outputShelfPair = outputShelf.getPairCoefficients();

    // Its length sets the part length in process; at least 1, so the part loop always advances.
    sweepValues.setSize (numSweepValues, std::max (blockSize, 1), false, false, false);

    reset();
}

void StereoModulatedDelay::reset()
{
    leftLfo.reset();
    rightLfo.reset();

    lastMix.reset();
    phase = 0.0f;

    // Setting current and target to the current value ends a glide where it stands.
    mix.setCurrentAndTargetValue (mix.getCurrentValue());

    wetLowPass.reset();
    outputShelf.reset();
    leftDelay.reset();
    rightDelay.reset();
}

void StereoModulatedDelay::setMix (float newMix)
{
    mix.setTargetValue (newMix);
}

void StereoModulatedDelay::computeSweeps (int numSamples) noexcept
{
    auto* const* values = sweepValues.getArrayOfWritePointers();
    // At 0.5 Hz and 44100 Hz the step is about 1.134e-5, one cycle every 88200 samples.
    const float phaseStep = rate / sampleRate;

    for (int i = 0; i < numSamples; ++i)
    {
        values[mixValues][i] = mix.getNextValue();

        // The phase advances before it is stored, so the first value after reset is phaseStep
        // rather than 0.
        phase += phaseStep;
        if (phase >= 1.0f)
            phase -= 1.0f;

        // With offset 0.25 and phase 0.9 the right phase is 1.15, wrapped to 0.15; one subtraction
        // suffices since both terms are below 1.
        float rightPhase = phase + (inverted ? 0.0f : phaseOffset);
        if (rightPhase >= 1.0f)
            rightPhase -= 1.0f;

        values[leftPhases][i] = phase;
        values[rightPhases][i] = rightPhase;
    }

    // Each LFO has its own state, so each can run over the part on its own.
    leftLfo.fillNextValuesAtPhases (1, values[leftPhases], values[leftLfoValues], numSamples);
    rightLfo.fillNextValuesAtPhases (1, values[rightPhases], values[rightLfoValues], numSamples);
}

void StereoModulatedDelay::processPart (float* left, float* right, int numSamples) noexcept
{
    const float samplesPerMs = 0.001f * sampleRate;
    const float* mixes = sweepValues.getReadPointer (mixValues);
    const float* lfoLeft = sweepValues.getReadPointer (leftLfoValues);
    const float* lfoRight = sweepValues.getReadPointer (rightLfoValues);

    for (int i = 0; i < numSamples; ++i)
    {
        const float m = mixes[i];
        // The shelf is redesigned only when lastMix reports a new mix, so its gain follows -4 dB
        // times the mix: mix 0.5 gives -2 dB.
        if (lastMix.needsUpdate (m))
        {
            outputShelf.setParameters (DspHelpers::limitFrequency (5000.0f, sampleRate), 0.19f, -4.0f * m);
            outputShelfPair = outputShelf.getPairCoefficients();
        }

        const float xLeft = left[i];
        leftDelay.pushSample (0, xLeft);
        // An LFO value of -1 gives the 10 ms base and +1 gives 18 ms; at 44100 Hz that is 441 to
        // 793.8 samples.
        const float dLeft = juce::jlimit (0.0f, maximumDelay, samplesPerMs * (baseDelay + depth * (0.5f * lfoLeft[i] + 0.5f)));
        const float yLeft = wetGain * leftDelay.popSample (0, dLeft, true);

        const float xRight = right[i];
        rightDelay.pushSample (1, xRight);
        const float dRight = juce::jlimit (0.0f, maximumDelay, samplesPerMs * (baseDelay + depth * (0.5f * lfoRight[i] + 0.5f)));
        float popped = rightDelay.popSample (1, dRight, true);
        if (inverted)
            popped = -popped;
        const float yRight = wetGain * popped;

        // Both sides through the filters at once, left and right in the two lanes.
        const __m128 wet = wetLowPass.processStereo ({ _mm_setr_ps (yLeft, yRight, 0.0f, 0.0f) }, wetLowPassPair).v;
        // Lanes 0 and 1 carry left and right; the dry signal is added unscaled and only the
        // filtered wet part is scaled by the mix.
        const __m128 sum = _mm_add_ps (_mm_setr_ps (xLeft, xRight, 0.0f, 0.0f), _mm_mul_ps (_mm_set1_ps (m), wet));
        const __m128 out = outputShelf.processStereo ({ sum }, outputShelfPair).v;
        _mm_store_ss (left + i, out);
        // Lane 1 is shuffled down to lane 0 so it can be stored as the right sample; lanes 2 and 3
        // are dropped.
        _mm_store_ss (right + i, _mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1)));
    }
}

void StereoModulatedDelay::process (juce::AudioBuffer<float>& buffer)
{
    jassert (buffer.getNumChannels() >= 2);
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    const int numSamples = buffer.getNumSamples();
    const int partLength = sweepValues.getNumSamples();

    // Before prepare the sweep buffer has no samples, so the audio is left untouched.
    if (partLength <= 0)
        return;

    for (int start = 0; start < numSamples; start += partLength)
    {
        // With parts of 512 and a 1200-sample buffer the parts are 512, 512 and 176.
        const int n = std::min (partLength, numSamples - start);
        computeSweeps (n);
        processPart (left + start, right + start, n);
    }
}
