#include "Engine/ReelToReelStage.h"

#include "Dsp/DspHelpers.h"

void ReelToReelStage::prepare (int sampleRate, int blockSize, int numChannels)
{
    highPass.prepare ((double) sampleRate);
    highPass.reset();
    highPass.setParameters (10.0, (double) 0.78f, 0.0);

    compressor.prepare ({ (double) sampleRate, (juce::uint32) blockSize, (juce::uint32) numChannels });
    compressor.reset();
    compressor.setRmsDetector (true);
    compressor.setKnee (18.0f);
    compressor.setRatio (1.5f);
    compressor.setThreshold (-6.0f);
    compressor.setAttack (0.002f);
    compressor.setRelease (0.14f);
    compressor.setMakeupGain (0.0f, true);

    work.setSize (2, blockSize);

    toneLowShelf.prepare ((double) sampleRate);
    toneLowShelf.reset();
    toneHighShelf.prepare ((float) sampleRate);
    toneHighShelf.reset();
}

void ReelToReelStage::reset()
{
    highPass.reset();
    compressor.reset();
    work.clear();
    toneLowShelf.reset();
    toneHighShelf.reset();
    cachedBake = -1.0f;
}

float ReelToReelStage::shape (float s, float b) noexcept
{
    const float v = DspHelpers::fusedMultiplyAdd (316.22775f, s, 1.0f);
    float x = v / (1.0f + std::exp (-0.005f * v)) - 1.0f;
    x = (float) ((double) x + 0.49875);
    return s - b * (s - 0.01f * x);
}

float ReelToReelStage::outputGainFor (float b) noexcept
{
    return -6.0f * b <= -120.0f ? 0.0f : std::exp2 (-0.99657845f * b);
}

void ReelToReelStage::process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& bake)
{
    const int numSamples = buffer.getNumSamples();
    jassert (buffer.getNumChannels() >= 2 && numSamples <= work.getNumSamples() && numSamples <= bake.getNumSamples());

    for (int c = 0; c < 2; ++c)
        work.copyFrom (c, 0, buffer, c, 0, numSamples);

    {
        juce::dsp::AudioBlock<float> block (work);
        auto active = block.getSubBlock (0, (size_t) numSamples);
        compressor.process (juce::dsp::ProcessContextReplacing<float> (active));
    }

    const float* bakeValues = bake.getReadPointer (0);
    float* const channels[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };
    const float* const compressed[2] = { work.getReadPointer (0), work.getReadPointer (1) };

    for (int i = 0; i < numSamples; ++i)
    {
        const float b = bakeValues[i];
        if (b != cachedBake)
        {
            toneLowShelf.setParameters (2500.0, (double) 0.1f, (double) (1.5f * b));
            toneHighShelf.setParameters (7750.0f, 0.25f, -0.75f * b);
            outputGain = outputGainFor (b);
            cachedBake = b;
        }

        for (int c = 0; c < 2; ++c)
        {
            float s = channels[c][i];
            const float y = compressed[c][i];
            s = DspHelpers::fusedMultiplyAdd (y, b, DspHelpers::fusedMultiplyAdd (-s, b, s));
            s = (float) toneLowShelf.processSample ((double) s, c);
            s = toneHighShelf.processSample (s, c);
            s = shape (s, b);
            s = (float) highPass.processSample ((double) s, c);
            s = DspHelpers::arctanSaturate (s, b);
            channels[c][i] = s * outputGain;
        }
    }
}
