/*
 * Runs the VHS mode: a level wobble and flutter, four configured stages, a bit crusher after the
 * first stage, and an even-order drive with a bake-swept high-pass before the last. In each block,
 * applyLevelMovement first fills bakeBuffer and modulationBuffer sample by sample from the ramps.
 * Every later step reads bakeBuffer, so that call must come first. The constructor copies
 * stageTable into the stages; prepare limits their filter frequencies to the sample rate,
 * configures the generators, crusher and high-pass, then calls reset. setBake and setModulation
 * set the ramps' targets and pass each stage its share.
 */
#include "Engine/VhsMode.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "Compressor.h"
#include "Dsp/DspHelpers.h"

namespace
{
struct StageSettings
{
    bool delayEnabled, invertDelayRight;
    float gainPerBake, width;
    float peakA[3], peakB[3], shelf[3];
    float delayDepths[2];
};

// One row per stage, in stage order: delay on, right delay inverted, gain per bake, width, two
// peaks and a shelf (frequency, Q, gain per bake) and two delay depths per modulation.
constexpr StageSettings stageTable[] = {
    { true,  false, 2.0f,  1.0f,  { 656.0f, 0.12f, 7.48f }, { 656.0f, 0.12f, 0.0f },   { 9884.0f, 0.5f, -4.25f }, { 6.0f, 3.1f } },
    { true,  true,  2.55f, 2.0f,  { 656.0f, 0.12f, 6.48f }, { 656.0f, 0.12f, 0.0f },   { 5450.0f, 0.44f, -2.0f }, { 4.0f, 1.75f } },
    { false, false, 2.25f, 0.74f, { 656.0f, 0.12f, 6.48f }, { 656.0f, 0.12f, 0.0f },   { 5450.0f, 0.44f, -0.25f }, { 3.0f, 1.85f } },
    { false, false, 2.0f,  1.0f,  { 656.0f, 0.12f, 4.25f }, { 3025.0f, 0.36f, 7.48f }, { 2064.0f, 0.39f, -2.0f }, { 4.5f, 2.1f } },
};

// Cast from the float literal, so the double Q matches 0.79f; prepare and every sweep use it.
constexpr double highPassQ = static_cast<double> (0.79f);
constexpr int sineWave = 1;
constexpr int smoothRandomWave = 8;
constexpr float ownPhase = -1.0f;

struct LevelSettings
{
    float rate, depth, drift, smoothing;
};

void applySettings (ModulationGenerator& lfo, const LevelSettings& s)
{
    lfo.setRate (s.rate, true);
    lfo.setDepth (s.depth, true);
    lfo.setDrift (s.drift, true);
    lfo.setSmoothing (s.smoothing, true);
}
} // namespace

VhsMode::VhsMode()
{
    for (int k = 0; k < numStages; ++k)
    {
        const auto& s = stageTable[k];
        auto& stage = stages[k];
        stage.delayEnabled = s.delayEnabled;
        stage.invertDelayRight = s.invertDelayRight;
        stage.gainPerBake = s.gainPerBake;
        stage.width = s.width;
        stage.peakAFrequency = s.peakA[0];
        stage.peakAQ = s.peakA[1];
        stage.peakAGainPerBake = s.peakA[2];
        stage.peakBFrequency = s.peakB[0];
        stage.peakBQ = s.peakB[1];
        stage.peakBGainPerBake = s.peakB[2];
        stage.shelfFrequency = s.shelf[0];
        stage.shelfQ = s.shelf[1];
        stage.shelfGainPerBake = s.shelf[2];
        stage.delayDepth1PerModulation = s.delayDepths[0];
        stage.delayDepth2PerModulation = s.delayDepths[1];
    }
}

void VhsMode::prepare (int newSampleRate, int blockSize, int numChannels)
{
    sampleRate = newSampleRate;
    const auto rate = static_cast<double> (sampleRate);
    bake.reset (rate, 0.025f);
    modulation.reset (rate, 1.0);

    for (int k = 0; k < numStages; ++k)
    {
        const auto& s = stageTable[k];
        auto& stage = stages[k];
        // The frequencies are limited from the table values, not the current ones, so preparing
        // again at another rate starts from the table.
        stage.peakAFrequency = DspHelpers::limitFrequency (s.peakA[0], (float) sampleRate);
        stage.peakBFrequency = DspHelpers::limitFrequency (s.peakB[0], (float) sampleRate);
        stage.shelfFrequency = DspHelpers::limitFrequency (s.shelf[0], (float) sampleRate);
        stage.prepare (sampleRate, blockSize, numChannels);
    }

    // The per-sample buffers hold blockSize samples, so process must never get a larger block.
    bakeBuffer.setSize (1, blockSize, false, false, false);
    modulationBuffer.setSize (1, blockSize, false, false, false);
    freeRunningValues.setSize (numFreeRunningValues, blockSize, false, false, false);

    wobbleDepthLfo.prepare (sampleRate, blockSize);
    applySettings (wobbleDepthLfo, { 0.12f, 30.0f, 10.0f, 50.0f });

    wobbleLfo.prepare (sampleRate, blockSize);
    wobbleLfo.reset();
    wobbleDepth.reset (rate, 0.0025f);
    // The wobble depth starts at 0.08; reset leaves it where it is.
    wobbleDepth.setCurrentAndTargetValue (0.08f);
    wobbleLfo.setRate (26.0f, true);
    wobbleLfo.setDepth (100.0f, true);

    crusher.prepare (sampleRate, blockSize, numChannels);
    // These crusher values are only a start; setCrusherForBlock sets the mix, pre-filter cutoff,
    // clock and jitter again each block.
    crusher.setBitDepth (32.0f, true);
    crusher.setClipToUnity (false);
    crusher.setPreFilterEnabled (true);
    crusher.setPostFilterEnabled (false);
    crusher.setPreFilterCutoff (0.0f, true);
    crusher.setReductionMix (0.5f, true);
    crusher.setJitterMode (0);

    highPass.prepare (rate);
    // 5 Hz is the bottom of the sweep: applyDriveAndHighPass gives 5 Hz at bake 0.
    highPass.setParameters (5.0, highPassQ, 0.0);

    for (auto* lfo : { &levelDepthLfo, &leftLevelLfo, &rightLevelLfo, &levelRateLfo, &levelLfo })
        lfo->prepare (sampleRate, blockSize);

    applySettings (levelDepthLfo, { 0.17f, 80.3f, 24.0f, 88.0f });
    applySettings (leftLevelLfo,  { 0.88f, 100.0f, 69.0f, 50.0f });
    applySettings (rightLevelLfo, { 0.88f, 100.0f, 69.0f, 50.0f });
    applySettings (levelRateLfo,  { 0.88f, 100.0f, 16.0f, 59.0f });
    applySettings (levelLfo,      { 5.0f, 100.0f, 58.0f, 3.0f });

    reset();
}

void VhsMode::reset()
{
    // Snapping each ramp to its target means processing after reset starts without a glide.
    bake.setCurrentAndTargetValue (bake.getTargetValue());
    modulation.setCurrentAndTargetValue (modulation.getTargetValue());

    for (auto& stage : stages)
        stage.reset();

    wobbleDepthLfo.reset();
    wobbleLfo.reset();
    bakeBuffer.clear();
    modulationBuffer.clear();
    crusher.reset();
    highPass.reset();

    for (auto* lfo : { &levelDepthLfo, &leftLevelLfo, &rightLevelLfo, &levelRateLfo, &levelLfo })
        lfo->reset();

    // The next block's first sample recomputes the high-pass and the drive.
    lastHighPassBake.reset();
}

void VhsMode::setRandomSeed (juce::int64 seed) noexcept
{
    // Worked: seed 100 gives the seven generators 100 to 106, the stages 107, 109, 111 and 113,
    // and the crusher 115.
    juce::int64 next = seed;
    for (auto* lfo : { &wobbleDepthLfo, &wobbleLfo, &levelDepthLfo, &leftLevelLfo, &rightLevelLfo, &levelRateLfo, &levelLfo })
        lfo->setRandomSeed (next++);

    for (auto& stage : stages)
    {
        stage.setRandomSeed (next);
        next += 2;
    }

    crusher.seedRandom (next);
}

void VhsMode::setBake (float amount)
{
    bake.setTargetValue (amount);
    // Worked: amount 0.5 gives about 0.574 to share among the stages, while the ramp takes the
    // unshaped amount.
    const float shaped = std::pow (amount, 0.8f);

    for (int k = 0; k < numStages; ++k)
        stages[k].setBakeAmount (DspHelpers::quarterSplit (shaped, k));
}

void VhsMode::setModulation (float amount)
{
    modulation.setTargetValue (amount);

    for (int k = 0; k < numStages; ++k)
        stages[k].setModulationAmount (DspHelpers::quarterSplit (amount, k));
}

void VhsMode::applyLevelMovement (float* left, float* right, int numSamples)
{
    // A 26 Hz wobble of wandering depth, a common level flutter and a slow
    // independent drift per channel. The generators that nothing retunes
    // within the block run a block at a time; each draws from its own random
    // source, so the values are those of sample-by-sample calls.
    auto* const* values = freeRunningValues.getArrayOfWritePointers();
    ModulationGenerator* const smoothRandomLfos[] = { &wobbleDepthLfo, &levelDepthLfo, &leftLevelLfo, &rightLevelLfo, &levelRateLfo };
    float* const smoothRandomValues[] = { values[wobbleDepthValues], values[levelDepthValues], values[leftLevelValues],
                                          values[rightLevelValues], values[levelRateValues] };
    ModulationGenerator::fillNextValues (smoothRandomWave, smoothRandomLfos, smoothRandomValues, 5, numSamples);
    wobbleLfo.fillNextValues (sineWave, values[wobbleValues], numSamples);

    // The level generator runs at the block's first rate, with its depth
    // following the level-depth generator sample by sample.
    if (numSamples > 0)
        levelLfo.setRate (4.0f + 14.0f * values[levelRateValues][0], true);

    for (int i = 0; i < numSamples; ++i)
        values[levelDepths][i] = std::clamp (90.0f + 10.0f * values[levelDepthValues][i], 80.0f, 100.0f);

    levelLfo.fillNextValuesWithDepths (smoothRandomWave, values[levelDepths], values[levelValues], numSamples);

    float* bakeValues = bakeBuffer.getWritePointer (0);
    float* modulationValues = modulationBuffer.getWritePointer (0);

    for (int i = 0; i < numSamples; ++i)
    {
        bakeValues[i] = bake.getNextValue();
        const float m = modulation.getNextValue();
        modulationValues[i] = m;

        const float a = values[wobbleDepthValues][i];
        // At m = 0 the target is 0, so the wobble depth glides to zero.
        wobbleDepth.setTargetValue (std::abs (m) * 3.1f * (0.07f + 0.049999997f * a));
        const float s = values[wobbleValues][i];
        const float d = wobbleDepth.getNextValue();
        const float wobble = 0.5f + 0.5f * s;
        // This is s (1 - d · wobble): with d = 0.1 and wobble = 1 the sample drops by 10%.
        left[i] = left[i] - left[i] * d * wobble;
        right[i] = right[i] - right[i] * d * wobble;

        const float level = values[levelValues][i];

        // At m = 0 all three gains are 0 dB, so the level movement leaves the signal unchanged.
        const float g = Harmolant::fastDecibelsToGain (m * level - m);
        const float gL = Harmolant::fastDecibelsToGain (1.5f * values[leftLevelValues][i] * m);
        const float gR = Harmolant::fastDecibelsToGain (1.5f * values[rightLevelValues][i] * m);
        left[i] = (g * left[i]) * gL;
        right[i] = right[i] * (g * gR);
    }
}

void VhsMode::setCrusherForBlock (float blockBake)
{
    // The crusher follows the block's bake target and glides inside.
    const float b = std::clamp (blockBake, 0.0f, 1.0f);
    // The clock moves on a log scale between the two clamped ends: at b = 0.5 it is their
    // geometric mean.
    const float l0 = std::log (std::clamp (crusherRateEnds[0], 7000.0f, 48000.0f));
    const float l1 = std::log (std::clamp (crusherRateEnds[1], 1000.0f, 21500.0f));
    const float clock = std::exp (l0 + (l1 - l0) * b);
    const float t = 1.0f - b;
    // curve equals b at 0 and 1 and bulges between them: b = 0.5 gives 0.546875.
    const float curve = b + 0.75f * b * (t * t * t);
    const float mix = crusherMixEnds[0] + (crusherMixEnds[1] - crusherMixEnds[0]) * curve;
    // Jitter rises from 0.03 to 0.33 as bake goes to 0.5, then holds.
    const float jitter = 0.03f + 0.3f * std::clamp (2.0f * blockBake, 0.0f, 1.0f);

    crusher.setReductionMix (mix, false);
    crusher.setPreFilterCutoff (blockBake * preFilterCutoffPerBake, false);
    crusher.setSampleRate (clock, false);
    crusher.setJitter (jitter, false);
}

void VhsMode::applyDriveAndHighPass (float* left, float* right, int numSamples) noexcept
{
    // Even-order drive and the bake-swept high-pass, left and right in the
    // two lanes of the double-precision filter.
    const float* bakeValues = bakeBuffer.getReadPointer (0);

    for (int i = 0; i < numSamples; ++i)
    {
        const float v = bakeValues[i];

        // Only when bake changes: frequency 5 · 2^(4.0874629 · bake^0.25), which is 5 Hz at 0 and
        // about 85 Hz at 1, and the drive amount is sqrt(bake).
        if (lastHighPassBake.needsUpdate (v))
        {
            const float s = std::sqrt (v);
            const float frequency = 5.0f * std::exp2 (std::sqrt (s) * 4.0874629f);
            highPass.setParameters (static_cast<double> (frequency), highPassQ, 0.0);
            driveAmount = s;
        }

        const float k = 0.35f * driveAmount;
        // l + k l² adds an even-order term: with k = 0.35 and l = 0.5 the result is 0.5875.
        const float l = DspHelpers::fusedMultiplyAdd (k, left[i] * left[i], left[i]);
        const float r = DspHelpers::fusedMultiplyAdd (k, right[i] * right[i], right[i]);
        // Both samples become the two doubles of one register, go through the filter together and
        // come back as floats; lane 0 goes to left and lane 1 to right.
        const __m128 filtered = _mm_cvtpd_ps (highPass.processStereo ({ _mm_cvtps_pd (_mm_setr_ps (l, r, 0.0f, 0.0f)) }).v);
        _mm_store_ss (left + i, filtered);
        _mm_store_ss (right + i, _mm_shuffle_ps (filtered, filtered, _MM_SHUFFLE (1, 1, 1, 1)));
    }
}

void VhsMode::process (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    // The crusher follows the block's target, not the per-sample ramp.
    const float blockBake = bake.getTargetValue();
    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);

    // Must come first: it fills bakeBuffer, which the stages and the drive read.
    applyLevelMovement (left, right, numSamples);
    setCrusherForBlock (blockBake);

    stages[0].process (buffer, bakeBuffer);
    // The crusher sits between stages 0 and 1, and the drive and high-pass between stages 2 and 3.
    crusher.process (buffer);
    stages[1].process (buffer, bakeBuffer);
    stages[2].process (buffer, bakeBuffer);

    applyDriveAndHighPass (left, right, numSamples);

    stages[3].process (buffer, bakeBuffer);
}
