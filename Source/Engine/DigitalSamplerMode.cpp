/*
 * Runs the Fish mode: each sample takes the next values of the bake and modulation ramps, keeps
 * the bake value for the stage and scales both channels by a level gain; then the sampler stage
 * and the modulated delay process the block in place. prepare sizes the bake buffer the loop
 * writes into, so it must run before process. Its closing reset leaves both ramps at their
 * targets.
 */
#include "Engine/DigitalSamplerMode.h"

#include <cmath>

#include "Dsp/DspHelpers.h"

void DigitalSamplerMode::prepare (int sampleRate, int blockSize, int numChannels)
{
    stage.prepare (sampleRate, blockSize, numChannels);

    delay.prepare (static_cast<double> (sampleRate), blockSize, numChannels);
    delay.setInverted (true);

    bakeBuffer.setSize (1, blockSize);

    bakeRamp.reset (static_cast<double> (sampleRate), 0.025f);
    modulationRamp.reset (static_cast<double> (sampleRate), 0.025f);

    reset();
}

void DigitalSamplerMode::reset()
{
    stage.reset();
    delay.reset();
    bakeBuffer.clear();
    bakeRamp.setCurrentAndTargetValue (bakeRamp.getTargetValue());
    modulationRamp.setCurrentAndTargetValue (modulationRamp.getTargetValue());
    lastBake.reset();
    lastModulation.reset();
}

void DigitalSamplerMode::setBake (float amount)
{
    bakeRamp.setTargetValue (amount);
    // The stage gets the raw amount at once for its once-per-block crusher settings; the glided
    // values reach it through bakeBuffer.
    stage.setBake (amount);
}

void DigitalSamplerMode::setModulation (float amount)
{
    modulationRamp.setTargetValue (amount);
    delay.setMix (amount);
}

void DigitalSamplerMode::process (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    float* bakeValues = bakeBuffer.getWritePointer (0);
    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);

    for (int i = 0; i < numSamples; ++i)
    {
        const float bake = bakeRamp.getNextValue();
        const float modulation = modulationRamp.getNextValue();
        bakeValues[i] = bake;

        const bool bakeMoved = lastBake.needsUpdate (bake);
        const bool modulationMoved = lastModulation.needsUpdate (modulation);
        if (bakeMoved || modulationMoved)
            levelGain = DspHelpers::decibelsToGain (std::fma (-1.4f, modulation, bake), DspHelpers::silenceDecibels);

        left[i] *= levelGain;
        right[i] *= levelGain;
    }

    stage.process (buffer, bakeBuffer);
    delay.process (buffer);
}
