#pragma once

#include "LinearRamp.h"
#include <juce_dsp/juce_dsp.h>

namespace Harmolant
{

/** Decibels of a linear gain by table lookup: -180 for 0, negative values,
    NaN and gains below 1e-9; exact (20 log10) above 999.9999. Between, the
    result lies at most 0.0085 dB below the exact value. */
float fastGainToDecibels (float gain) noexcept;

/** Linear gain of a decibel value by interpolation in a 0.1 dB table: 0 at
    -180 dB and below or for NaN; exact (10^(dB/20)) from 60 dB up. */
float fastDecibelsToGain (float decibels) noexcept;

/** A feed-forward compressor for a block of any number of channels, linked
    across the channels: an RMS or peak detector, a gain computer with a soft
    knee and separate attack and release, and a ramped makeup gain.
*/
class Compressor : public juce::dsp::ProcessorBase
{
public:
    /** Turns detector levels into smoothed gain reductions in dB. Attack moves
        the reduction in decibels, release moves the linear gain. */
    class GainComputer
    {
    public:
        /** Converts n levels to gain reductions in dB; levels and reductions may be the same array. */
        void process (const float* levels, float* reductions, int n) noexcept;

        /** Sets the rate of the attack and release coefficients (recomputing
            both) and the makeup ramp's length for it; the makeup gain stops at
            its target. */
        void prepare (double newSampleRate) noexcept;
        /** Returns to no reduction and ends the makeup ramp at its target. */
        void reset() noexcept;

        void setAttack (float seconds) noexcept;
        void setRelease (float seconds) noexcept;
        void setKnee (float decibels) noexcept;
        void setThreshold (float decibels) noexcept;
        void setRatio (float ratio) noexcept;
        void setMakeupGain (float decibels, bool immediately) noexcept;

        /** Turns n gain reductions in dB into linear gains in place, each with
            the next makeup gain added. */
        void reductionsToGains (float* values, int n) noexcept;

    private:
        struct Tables
        {
            const float* gain;
            const float* mantissa;
        };
        static Tables tables() noexcept;
        float step (const Tables& t, float level, float& reduction, float& gain) const noexcept;
        static float timeCoefficient (float seconds, double rate) noexcept;

        double sampleRate = 0.0;
        float knee = 0.0f;
        float halfKnee = 0.0f;
        float threshold = -10.0f;
        float attackTime = 0.01f;
        float releaseTime = 0.15f;
        float slope = -0.5f;
        LinearRamp makeupGain;
        float gainReduction = 0.0f;
        float linearGain = 1.0f;
        float attackCoefficient = 0.0f;
        float releaseCoefficient = 0.0f;
    };

    Compressor() = default;
    ~Compressor() override = default;

    /** Sizes the buffers for the maximum block size, sets the time constants
        for the sample rate and resets. */
    void prepare (const juce::dsp::ProcessSpec& spec) override;

    /** Compresses the context's block in place. Blocks longer than the prepared
        maximum are processed in parts; before prepare the block is left alone. */
    void process (const juce::dsp::ProcessContextReplacing<float>& context) override;

    /** Clears the detector and the gain reduction and ends the makeup ramp. */
    void reset() override;

    /** Sets the attack time in seconds. */
    void setAttack (float seconds) noexcept;
    /** Sets the release time in seconds. */
    void setRelease (float seconds) noexcept;
    /** Sets the knee width in dB (0 for a hard knee). */
    void setKnee (float decibels) noexcept;
    /** Sets the threshold in dB. */
    void setThreshold (float decibels) noexcept;
    /** Sets the ratio (1 for no compression). */
    void setRatio (float ratio) noexcept;
    /** Sets the makeup gain in dB, at once or by a 25 ms ramp. */
    void setMakeupGain (float decibels, bool immediately) noexcept;
    /** Chooses the RMS (true) or the peak (false) detector; a change clears the RMS state. */
    void setRmsDetector (bool on) noexcept;

private:
    void processChunk (juce::dsp::AudioBlock<float> block) noexcept;
    void processStereoRms (float* left, float* right, int n) noexcept;
    void updateRmsCoefficient() noexcept;

    bool rmsDetector = true;
    double detectorSampleRate = 0.0;
    float rmsTime = 0.01f;
    float rmsState = 0.0f;
    float rmsCoefficient = 0.0f;
    GainComputer gainComputer;
    juce::AudioBuffer<float> levelBuffer;
    juce::AudioBuffer<float> peakScratch;
};

} // namespace Harmolant
