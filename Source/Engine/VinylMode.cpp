/*
 * Builds the Vinyl mode from four VinylStages configured from a constant table. It chains them
 * with an even-order term before the last stage, a pitch wobble from a modulated delay bank, a
 * fixed low-pass and an output gain. setBake spreads one bake over the stages through quarterSplit
 * and also ramps a mode-level bake that the even-order term reads per sample. process fuses
 * adjacent steady stages into one per-sample loop through withSteadyRun. It falls back to
 * processing each stage over the whole block whenever a stage is gliding.
 */
#include "Engine/VinylMode.h"

#include "Dsp/DspHelpers.h"

namespace
{
// One stage's row; the constructor copies each field onto the VinylStage member of the same
// meaning.
struct StageTable
{
    float gainPerUnit, lowPassEnd, lowPassEndQ, highPassEnd, highPassEndQ;
    bool peakEnabled;
    float peakFrequency, peakQ, peakGain;
    bool shelfEnabled;
    float shelfFrequency, shelfQ, shelfGain;
    bool quarterRoot;
};

// Rows follow stage order. Only stages 0 and 3 sweep the high-pass by the fourth root, and stage 2
// runs neither peak nor shelf.
constexpr StageTable stageTable[4] = {
    { 3.25f, 7400.0f, 0.93f, 345.0f, 0.93f, true, 1700.0f, 0.5f, 0.5f, true, 16000.0f, 0.93f, -4.0f, true },
    { 3.25f, 6112.0f, 0.65f, 79.8f, 0.79f, false, 1700.0f, 0.5f, 0.0f, true, 16000.0f, 0.93f, -3.0f, false },
    { 1.25f, 12672.0f, 0.59f, 79.8f, 0.79f, false, 1700.0f, 0.5f, 0.0f, false, 16000.0f, 0.93f, 0.0f, false },
    { 1.25f, 3788.0f, 1.1f, 450.0f, 1.58f, false, 1700.0f, 0.5f, 0.0f, true, 12638.0f, 1.24f, -5.0f, true },
};

// Clamped to the rate's limit at prepare. At 32000 Hz the limit is 15840 Hz, so the low-pass sits
// there instead.
constexpr float fixedLowPassFrequency = 17297.0f;
} // namespace

VinylMode::VinylMode()
{
    for (size_t k = 0; k < stages.size(); ++k)
    {
        const auto& row = stageTable[k];
        auto& stage = stages[k];
        stage.outputGainPerUnit = row.gainPerUnit;
        stage.lowPassEnd = row.lowPassEnd;
        stage.lowPassEndQ = row.lowPassEndQ;
        stage.highPassEnd = row.highPassEnd;
        stage.highPassEndQ = row.highPassEndQ;
        stage.peakEnabled = row.peakEnabled;
        stage.peakFrequency = row.peakFrequency;
        stage.peakQ = row.peakQ;
        stage.peakGain = row.peakGain;
        stage.shelfEnabled = row.shelfEnabled;
        stage.shelfFrequency = row.shelfFrequency;
        stage.shelfQ = row.shelfQ;
        stage.shelfGain = row.shelfGain;
        stage.quarterRootHighPass = row.quarterRoot;
    }
}

void VinylMode::prepare (int sampleRate, int blockSize, int numChannels)
{
    bake.reset ((double) sampleRate, 0.025);

    for (auto& stage : stages)
        stage.prepare (sampleRate);

    wobble.prepare ((double) sampleRate, blockSize, numChannels);
    // Only the second delay stage runs; its depth is retargeted each block from modulation, and
    // the first is parked at zero depth.
    wobble.stage1Enabled = false;
    wobble.stage2Enabled = true;
    wobble.stage1Rate.setCurrentAndTargetValue (1.28f);
    wobble.stage2Rate.setCurrentAndTargetValue (1.28f);
    wobble.stage1Depth.setCurrentAndTargetValue (0.0f);

    lowPass.prepare ((float) sampleRate);
    lowPass.reset();
    lowPass.setParameters (std::min (fixedLowPassFrequency, VinylStage::frequencyLimit ((float) sampleRate)), 0.71f, 0.0f);

    outputGain.prepare (sampleRate);
}

void VinylMode::reset()
{
    // The bake ramp jumps to its target, so no glide outlives a reset.
    bake.setCurrentAndTargetValue (bake.getTargetValue());

    for (auto& stage : stages)
        stage.reset();

    lowPass.reset();
    wobble.reset();
    outputGain.reset();
}

void VinylMode::setBake (float amount)
{
    bake.setTargetValue (amount);

    for (int k = 0; k < 4; ++k)
        stages[(size_t) k].setAmount (DspHelpers::quarterSplit (amount, k));
}

void VinylMode::setModulation (float amount)
{
    // A power curve: 0.5 becomes about 0.555.
    modulation = std::pow (amount, 0.85f);
}

void VinylMode::process (juce::AudioBuffer<float>& buffer)
{
    jassert (buffer.getNumChannels() >= 2);
    // The target is read before the ramp advances; the output gain follows it rather than the
    // gliding value.
    const float bakeTarget = bake.getTargetValue();
    const int numSamples = buffer.getNumSamples();

    stages[0].process (buffer);

    // Stages whose amounts stand run together, each sample through both,
    // so that their filters' recurrences overlap.
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    using Pair = Harmolant::StereoPair<float>;

    // Both stages must be steady to fuse. numSamples > 0 is needed because withSteadyRun advances
    // the stage's amount ramp by one value.
    if (numSamples > 0 && stages[1].isSteady() && stages[2].isSteady())
    {
        stages[1].withSteadyRun ([&] (auto& second)
        {
            stages[2].withSteadyRun ([&] (auto& third)
            {
                for (int i = 0; i < numSamples; ++i)
                    third.process (second.process (Pair::at (left, right, i))).storeAt (left, right, i);
            });
        });
    }
    else
    {
        stages[1].process (buffer);
        stages[2].process (buffer);
    }

    if (numSamples > 0 && stages[3].isSteady())
    {
        stages[3].withSteadyRun ([&] (auto& fourth)
        {
            for (int i = 0; i < numSamples; ++i)
                fourth.process (evenOrderTerm (Pair::at (left, right, i), bake.getNextValue())).storeAt (left, right, i);
        });
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
            evenOrderTerm (Pair::at (left, right, i), bake.getNextValue()).storeAt (left, right, i);

        stages[3].process (buffer);
    }

    // For example, a modulation of 0.555 gives a depth of about 3.33.
    wobble.stage2Depth.setTargetValue (6.0f * modulation);
    wobble.process (buffer, 1);

    {
        // A local kernel runs the fixed low-pass; its state is written back so the next block
        // continues from it.
        Harmolant::BiquadFilter<float>::Stereo fixed (lowPass);
        for (int i = 0; i < numSamples; ++i)
            fixed.process (Pair::at (left, right, i)).storeAt (left, right, i);
        fixed.storeState (lowPass);
    }

    // A bake target of 1 gives -5 dB, and 0 gives unity.
    outputGain.setGainDecibels (-5.0f * bakeTarget);
    outputGain.process (buffer);
}
