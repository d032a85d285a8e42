#include "Engine/CassetteMode.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "Dsp/DspHelpers.h"

namespace
{
struct StageCoefficients
{
    float input, output;
};

constexpr StageCoefficients stageCoefficients[] = { { 0.0f, 0.0f }, { 0.0f, 0.5f }, { -1.75f, -0.75f }, { -1.25f, -0.75f } };

constexpr double toneShelfFrequency = 474.0;
constexpr double toneShelfQ = static_cast<double> (0.1f);

constexpr float sweepTop = 21500.0f;
constexpr float sweepPrepareFrequency = 20000.0f;
constexpr float sweepLowQ = 0.541f, sweepHighQ = 1.306f;
constexpr float sweepPrepareLowQ = 0.5411061f, sweepPrepareHighQ = 1.306563f;
constexpr float sweepThreshold = 0.1f;
constexpr int randomSquareWave = 7;
constexpr int sineWave = 1;
constexpr float ownPhase = -1.0f;

// Generator g drives sections 2g and 2g + 1 (G1: S0, S1; G2: S2, S3; ...).
// The first two generators retune only on a change of more than 0.1 Hz.
constexpr float sweepRates[] = { 4.0f, 4.0f, 20.0f, 20.0f };
// Generators are read in the order G1, G3, G2, G4.
constexpr int sweepReadOrder[] = { 0, 2, 1, 3 };
} // namespace

CassetteMode::CassetteMode()
{
    for (int k = 0; k < numStages; ++k)
    {
        stages[k].inputDecibelsPerBake = stageCoefficients[k].input;
        stages[k].outputDecibelsPerBake = stageCoefficients[k].output;
        stages[k].shareFilterDesigns (stageFilterDesigns);
    }

    delayBank.stage1Enabled = true;
    delayBank.stage2Enabled = true;
    delayBank.invertRight = false;
}

void CassetteMode::prepare (int sampleRate, int blockSize, int numChannels)
{
    for (auto& stage : stages)
        stage.prepare (sampleRate, blockSize, numChannels);

    stageFilterDesigns.prepare (sampleRate, stageChunk);

    toneShelf.prepare (static_cast<double> (sampleRate));
    toneShelf.setParameters (toneShelfFrequency, toneShelfQ, 0.0);

    bake.reset (static_cast<double> (sampleRate), 0.025f);
    bakeBuffer.setSize (1, blockSize, false, false, false);
    sweepValues.setSize (numSweepGenerators, blockSize, false, false, false);

    delayBank.prepare (static_cast<double> (sampleRate), blockSize, numChannels);
    delayBank.stage1Rate.setCurrentAndTargetValue (1.0f);
    delayBank.stage2Lfo.setDrift (25.0f, false);
    delayBank.stage2Lfo.setSmoothing (0.0f, false);
    delayBank.stage1Lfo.setDrift (25.0f, false);
    delayBank.stage1Lfo.setSmoothing (1.0f, false);

    const auto rate = static_cast<float> (sampleRate);
    for (auto& section : sweepSections)
        section.prepare (rate);

    for (auto& generator : sweepGenerators)
        generator.prepare (sampleRate, blockSize);

    for (int g = 0; g < numSweepGenerators; ++g)
    {
        sweepGenerators[g].setRate (sweepRates[g], false);
        sweepGenerators[g].setSmoothing (2.0f, false);

        // Start at the depth and offset of the current modulation. Left at the
        // generators' own defaults (depth 100, offset 0), the sweep would jump
        // at random between 11 kHz and 21.5 kHz for the first 50 ms after every
        // prepare, whatever the modulation.
        sweepGenerators[g].setDepth (50.0f * modulationAmount, true);
        sweepGenerators[g].setOffset (-50.0f * modulationAmount, true);
    }

    // The sections stay below Nyquist (stable) at rates under 43.4 kHz; no
    // effect from 44.1 kHz up.
    maxCutoff = 0.495f * rate;
    const float startFrequency = std::min (sweepPrepareFrequency, maxCutoff);

    for (int s = 0; s < numSweepSections; ++s)
        sweepSections[s].setParameters (startFrequency, s % 2 == 0 ? sweepPrepareLowQ : sweepPrepareHighQ, 0.0f);
}

void CassetteMode::reset()
{
    toneShelf.reset();
    for (auto& section : sweepSections)
        section.reset();

    for (auto& stage : stages)
        stage.reset();

    bake.setCurrentAndTargetValue (bake.getCurrentValue());
    bakeBuffer.clear();

    delayBank.reset();
    for (auto& generator : sweepGenerators)
        generator.reset();

    driveBake.reset();
    shelfBake.reset();
    for (auto& cache : lastSweepValues)
        cache.reset();
    driveGain = 1.0f;
}

void CassetteMode::setRandomSeed (juce::int64 seed) noexcept
{
    juce::int64 next = seed;
    for (auto& generator : sweepGenerators)
        generator.setRandomSeed (next++);

    delayBank.setRandomSeed (next);
}

void CassetteMode::setBake (float amount)
{
    bake.setTargetValue (amount);
}

void CassetteMode::setModulation (float amount)
{
    modulationAmount = std::pow (amount, 0.85f);
}

void CassetteMode::retuneSweep (int g, float value)
{
    float frequency = std::min (sweepTop * std::exp2 (0.9668331f * value), sweepTop);
    if (frequency < 0.0f)
        frequency = 0.0f;
    frequency = std::min (frequency, maxCutoff);

    auto& low = sweepSections[2 * g];
    auto& high = sweepSections[2 * g + 1];

    // The first two generators retune a section only on a change of more
    // than 0.1 Hz; the pair shares one sine and cosine.
    const bool thresholded = g < 2;
    const bool retuneLow = ! thresholded || std::abs (frequency - low.getFrequency()) > sweepThreshold;
    const bool retuneHigh = ! thresholded || std::abs (frequency - high.getFrequency()) > sweepThreshold;

    if (! (retuneLow || retuneHigh))
        return;

    float sinW = 0.0f, cosW = 0.0f;
    Harmolant::BiquadMath::sinCos (low.omegaFor (frequency, low.getSampleRate()), Harmolant::BiquadMath::SinCos::fastApproximation, sinW, cosW);

    if (retuneLow)
        low.setParametersWithSinCos (frequency, sweepLowQ, sinW, cosW);
    if (retuneHigh)
        high.setParametersWithSinCos (frequency, sweepHighQ, sinW, cosW);
}

void CassetteMode::applyDrive (float* left, float* right, int numSamples) noexcept
{
    // +4 dB per unit of bake up to +1 dB.
    float* bakeValues = bakeBuffer.getWritePointer (0);

    for (int i = 0; i < numSamples; ++i)
    {
        const float b = bake.getNextValue();
        bakeValues[i] = b;

        if (driveBake.needsUpdate (b))
            driveGain = driveLevel.of (b < 0.25f ? 4.0f * b : 1.0f);

        left[i] *= driveGain;
        right[i] *= driveGain;
    }
}

void CassetteMode::runStages (juce::AudioBuffer<float>& buffer)
{
    // Every step of a stage runs sample by sample, so running the four stages
    // part by part gives what running each over the whole block gives.
    const int numSamples = buffer.getNumSamples();

    for (int start = 0; start < numSamples; start += stageChunk)
    {
        const int n = std::min (stageChunk, numSamples - start);
        juce::AudioBuffer<float> part (buffer.getArrayOfWritePointers(), 2, start, n);
        const juce::AudioBuffer<float> bakePart (bakeBuffer.getArrayOfWritePointers(), 1, start, n);
        stageFilterDesigns.designChanges (bakePart.getReadPointer (0), n);

        for (auto& stage : stages)
            stage.process (part, bakePart);
    }
}

void CassetteMode::applyToneAndSweep (float* left, float* right, int numSamples) noexcept
{
    const float* bakeValues = bakeBuffer.getReadPointer (0);

    // Nothing retunes the sweep generators within the block and each draws
    // from its own random source: they run a block at a time.
    auto* const* sweeps = sweepValues.getArrayOfWritePointers();
    ModulationGenerator* const generators[] = { &sweepGenerators[0], &sweepGenerators[1], &sweepGenerators[2], &sweepGenerators[3] };
    ModulationGenerator::fillNextValues (randomSquareWave, generators, sweeps, numSweepGenerators, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const float b = bakeValues[i];

        if (shelfBake.needsUpdate (b))
            toneShelf.setParameters (toneShelfFrequency, toneShelfQ, static_cast<double> (b + b));

        const __m128 shelved = _mm_cvtpd_ps (toneShelf.processStereo ({ _mm_cvtps_pd (_mm_setr_ps (left[i], right[i], 0.0f, 0.0f)) }).v);
        float l = _mm_cvtss_f32 (shelved);
        float r = _mm_cvtss_f32 (_mm_shuffle_ps (shelved, shelved, _MM_SHUFFLE (1, 1, 1, 1)));

        for (int g : sweepReadOrder)
        {
            const float v = sweeps[g][i];

            if (! lastSweepValues[g].holds (v))
            {
                retuneSweep (g, v);
                lastSweepValues[g].remember (v);
            }
        }

        l = sweepSections[0].processSample (l, 0);
        l = sweepSections[1].processSample (l, 0);
        l = sweepSections[4].processSample (l, 0);
        l = sweepSections[5].processSample (l, 0);
        r = sweepSections[2].processSample (r, 1);
        r = sweepSections[3].processSample (r, 1);
        r = sweepSections[6].processSample (r, 1);
        r = sweepSections[7].processSample (r, 1);

        left[i] = l;
        right[i] = r;
    }
}

void CassetteMode::process (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    const float m = modulationAmount;

    for (auto& generator : sweepGenerators)
    {
        generator.setDepth (50.0f * m, false);
        generator.setOffset (-50.0f * m, false);
    }

    delayBank.stage1Depth.setTargetValue (5.25f * m);
    delayBank.stage2Depth.setTargetValue (0.828f * m);

    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);

    applyDrive (left, right, numSamples);
    runStages (buffer);

    delayBank.stage2Rate.setTargetValue (5.0f + 5.0f * std::sqrt (m));
    delayBank.process (buffer, sineWave);

    applyToneAndSweep (left, right, numSamples);
}
