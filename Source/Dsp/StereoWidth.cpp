/*
 * Scales the side signal of a stereo pair by a width that glides per sample, rebuilding left and
 * right from mid and the scaled side; width 1 leaves samples as they are, width 0 makes both sides
 * the mid.
 */
#include "Dsp/StereoWidth.h"

StereoWidth::StereoWidth()
{
    width.setCurrentAndTargetValue (1.0f);
}

void StereoWidth::prepare (int newSampleRate)
{
    sampleRate = newSampleRate;
    width.reset ((double) sampleRate, (double) rampSeconds);
}

void StereoWidth::reset()
{
    width.reset ((double) sampleRate, (double) rampSeconds);
    // Reset also snaps the width back to 1, dropping any width set before.
    width.setCurrentAndTargetValue (1.0f);
}

void StereoWidth::setWidth (float newWidth)
{
    width.setTargetValue (newWidth);
}

void StereoWidth::process (juce::AudioBuffer<float>& buffer)
{
    jassert (buffer.getNumChannels() >= 2);
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    const int numSamples = buffer.getNumSamples();

    for (int i = 0; i < numSamples; ++i)
    {
        const float w = width.getNextValue();
        // Skipping at exactly 1 keeps the samples unchanged, which the rebuild could alter in the
        // last bit.
        if (w == 1.0f)
            continue;

        const float l = left[i];
        const float r = right[i];
        // Width 2 with l 1 and r 0 gives side 1 and mid 0.5, so left 1.5 and right -0.5.
        const float side = (w * 0.5f) * (l - r);
        const float mid = (l + r) * 0.5f;
        left[i] = side + mid;
        right[i] = mid - side;
    }
}
