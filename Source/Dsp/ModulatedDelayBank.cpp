/*
 * Runs every channel through two modulated delay stages in series, each swept by its own
 * low-frequency generator. prepare sizes the lines, generators, smoothed parameters and the sweep
 * buffer, then calls reset. process cuts the block into parts no longer than the prepared block
 * size; for each part computeSweeps fills the shared sweep and depth rows once, and delayChannel
 * then reads those rows for every channel, so all channels follow the same modulation.
 */
#include "Dsp/ModulatedDelayBank.h"

#include <algorithm>
#include <tuple>

void ModulatedDelayBank::prepare (double newSampleRate, int blockSize, int numChannels)
{
    sampleRate = (float) newSampleRate;

    stage1Delays.clear();
    stage2Delays.clear();
    stage1Delays.resize ((size_t) numChannels);
    stage2Delays.resize ((size_t) numChannels);

    // Delays are capped at 20 ms: at 48000 Hz this gives ceil (960) = 960 samples.
    maximumDelay = (int) std::ceil (0.02 * (double) sampleRate);
    const juce::dsp::ProcessSpec spec { newSampleRate, (juce::uint32) blockSize, (juce::uint32) numChannels };

    for (size_t c = 0; c < (size_t) numChannels; ++c)
    {
        for (auto* line : { &stage1Delays[c], &stage2Delays[c] })
        {
            line->prepare (spec);
            line->setMaximumDelayInSamples (maximumDelay);
            line->reset();
        }
    }

    stage1Lfo.prepare ((int) newSampleRate, blockSize);
    stage2Lfo.prepare ((int) newSampleRate, blockSize);

    // The row length is the part length process uses, so a block size of 0 still gives parts of
    // one sample.
    sweepValues.setSize (numSweepValues, std::max (blockSize, 1), false, false, false);

    stage1Rate.reset (newSampleRate, 0.05);
    stage1Depth.reset (newSampleRate, 0.5);
    stage2Rate.reset (newSampleRate, 0.05);
    stage2Depth.reset (newSampleRate, 0.1);

    reset();
}

void ModulatedDelayBank::reset()
{
    stage1Lfo.reset();
    stage2Lfo.reset();

    for (auto* ramp : { &stage1Rate, &stage1Depth, &stage2Rate, &stage2Depth })
        ramp->setCurrentAndTargetValue (ramp->getTargetValue());

    for (auto* lines : { &stage1Delays, &stage2Delays })
        for (auto& line : *lines)
            line.reset();
}

void ModulatedDelayBank::computeSweeps (int waveform, int numSamples)
{
    auto* const* values = sweepValues.getArrayOfWritePointers();

    // Both rates must be steady; if either is still moving, every sample sets both rates and draws
    // both generators one value at a time.
    if (! stage1Rate.isSmoothing() && ! stage2Rate.isSmoothing())
    {
        // Steady rates: passing the same rate to a generator every sample
        // changes nothing after the first time, so the generators run a block
        // at a time.
        stage1Lfo.setRate (stage1Rate.getNextValue(), false);
        stage2Lfo.setRate (stage2Rate.getNextValue(), false);

        ModulationGenerator* running[2];
        float* runningSweeps[2];
        int numRunning = 0;

        for (auto [enabled, lfo, sweep] : { std::tuple (stage1Enabled, &stage1Lfo, values[sweep1]),
                                             std::tuple (stage2Enabled, &stage2Lfo, values[sweep2]) })
        {
            if (enabled)
            {
                running[numRunning] = lfo;
                runningSweeps[numRunning++] = sweep;
            }
            else
            {
                // A disabled stage gets a zero sweep, and its generator is not advanced for this
                // part.
                std::fill (sweep, sweep + numSamples, 0.0f);
            }
        }

        ModulationGenerator::fillNextValues (waveform, running, runningSweeps, numRunning, numSamples);

        for (int r = 0; r < numRunning; ++r)
            for (int i = 0; i < numSamples; ++i)
                runningSweeps[r][i] = 0.5f * runningSweeps[r][i] + 0.5f;
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
        {
            stage1Lfo.setRate (stage1Rate.getNextValue(), false);
            stage2Lfo.setRate (stage2Rate.getNextValue(), false);
            values[sweep1][i] = stage1Enabled ? 0.5f * stage1Lfo.getNextValue (waveform, -1.0f) + 0.5f : 0.0f;
            values[sweep2][i] = stage2Enabled ? 0.5f * stage2Lfo.getNextValue (waveform, -1.0f) + 0.5f : 0.0f;
        }
    }

    for (int i = 0; i < numSamples; ++i)
    {
        // The smoothed depth times 0.001 * sampleRate gives samples: 5 becomes 240 at 48000 Hz.
        // The ramps advance once per sample of the part, not once per channel.
        values[depth1][i] = stage1Depth.getNextValue() * 0.001f * sampleRate;
        values[depth2][i] = stage2Depth.getNextValue() * 0.001f * sampleRate;
    }
}

void ModulatedDelayBank::delayChannel (float* samples, int c, int numSamples) noexcept
{
    // Channel 1 sweeps the opposite way when inverted; further channels never do.
    const bool invert = (c == 1 && invertRight);
    const float maximum = (float) maximumDelay;
    const float* w1 = sweepValues.getReadPointer (sweep1);
    const float* w2 = sweepValues.getReadPointer (sweep2);
    const float* samples1 = sweepValues.getReadPointer (depth1);
    const float* samples2 = sweepValues.getReadPointer (depth2);
    auto& line1 = stage1Delays[(size_t) c];
    auto& line2 = stage2Delays[(size_t) c];

    for (int i = 0; i < numSamples; ++i)
    {
        const float a = invert ? 1.0f - w1[i] : w1[i];
        const float b = invert ? 1.0f - w2[i] : w2[i];
        float x = samples[i];

        if (stage1Enabled)
        {
            line1.pushSample (c, x);
            // The delay is depth * (1 + sweep) / 2, so it moves between half and all of the depth:
            // depth 240 with sweep 0.5 gives 180 samples, then clamped to 0 .. maximumDelay.
            x = line1.popSample (c, juce::jlimit (0.0f, maximum, 0.5f * (samples1[i] * a + samples1[i])), true);
        }

        if (stage2Enabled)
        {
            // Stage 2 delays what stage 1 produced, so when both are enabled the two delays add
            // up.
            line2.pushSample (c, x);
            x = line2.popSample (c, juce::jlimit (0.0f, maximum, 0.5f * (samples2[i] * b + samples2[i])), true);
        }

        samples[i] = x;
    }
}

void ModulatedDelayBank::process (juce::AudioBuffer<float>& buffer, int waveform)
{
    // Each channel has its own delay lines, so the channels run one after the
    // other over a part of the block.
    const int numChannels = juce::jmin (buffer.getNumChannels(), (int) stage1Delays.size());
    const int numSamples = buffer.getNumSamples();
    const int partLength = sweepValues.getNumSamples();
    float* const* channels = buffer.getArrayOfWritePointers();

    if (partLength <= 0)
        return;

    for (int start = 0; start < numSamples; start += partLength)
    {
        const int n = std::min (partLength, numSamples - start);
        // The sweeps must be computed before any channel of this part is delayed, because
        // delayChannel only reads the rows.
        computeSweeps (waveform, n);

        for (int c = 0; c < numChannels; ++c)
            delayChannel (channels[c] + start, c, n);
    }
}
