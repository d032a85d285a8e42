#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "BiquadFilter.h"
#include "LinearRamp.h"

// One of the Vinyl mode's four swept stages: a peak, a high shelf, a
// high-pass and a low-pass, all moved from neutral towards their end settings
// by the stage amount (0..1), followed by a gain that rises with the amount.
// The Vinyl mode's constructor writes the settings below.
class VinylStage
{
public:
    // Output gain in dB per unit amount.
    float outputGainPerUnit = 0.0f;
    // Low-pass frequency (Hz) and Q at amount 1.
    float lowPassEnd = 20000.0f, lowPassEndQ = 0.71f;
    // High-pass frequency (Hz) and Q at amount 1.
    float highPassEnd = 20.0f, highPassEndQ = 0.79f;
    // Peak frequency (Hz), Q and gain at amount 1 (dB).
    float peakFrequency = 1700.0f, peakQ = 0.5f, peakGain = 0.0f;
    // High-shelf frequency (Hz), Q and gain at amount 1 (dB).
    float shelfFrequency = 16000.0f, shelfQ = 0.93f, shelfGain = 0.0f;
    // Whether the peak and the shelf run.
    bool peakEnabled = false, shelfEnabled = false;
    // The high-pass sweeps with the amount's fourth root instead of the amount.
    bool quarterRootHighPass = false;

    // Sets the ramp length and the filters' rate; the first sample recomputes everything.
    void prepare (int sampleRate);

    // Clears the filter states; a running amount glide stops where it stands.
    void reset();

    // Glides the amount (0..1) to a new target over 25 ms.
    void setAmount (float amount);

    // Processes channels 0 and 1 in place.
    void process (juce::AudioBuffer<float>& buffer);

    // The amount the stage is gliding to.
    float getTargetAmount() const noexcept { return amount.getTargetValue(); }

    // The coefficients one amount gives (for tests and the owner).
    struct Settings
    {
        double highPassFrequency, highPassQ;
        float lowPassFrequency, lowPassQ, peakGainDecibels, shelfGainDecibels, gain;
    };
    Settings settingsFor (float amount) const noexcept;

    // The highest frequency any filter is tuned to: stable at every rate.
    static float frequencyLimit (float sampleRate) noexcept { return 0.495f * sampleRate; }

private:
    using Pair = Harmolant::StereoPair<float>;

    // The filters' coefficients and state held in registers for a run of samples.
    struct Kernels
    {
        explicit Kernels (const VinylStage& stage) noexcept;
        void store (VinylStage& stage) const noexcept;

        Harmolant::BiquadFilter<float>::Stereo peak, shelf, lowPass;
        Harmolant::BiquadFilter<double>::Stereo highPass;
    };

public:
    // Whether the amount stands at its target (no glide under way).
    bool isSteady() const noexcept { return ! amount.isSmoothing(); }

    // The stage's filters and gain held in registers for a run of samples
    // while the amount stands: process gives, pair by pair, what process
    // gives for channels 0 and 1.
    template <bool withPeak, bool withShelf>
    class SteadyRun
    {
    public:
        explicit SteadyRun (const VinylStage& stage) noexcept : k (stage), gain (Pair::both (stage.cachedGain)) {}

        Pair process (Pair x) noexcept
        {
            if constexpr (withPeak)
                x = k.peak.process (x);
            if constexpr (withShelf)
                x = k.shelf.process (x);
            x = Harmolant::narrow (k.highPass.process (Harmolant::widen (x)));
            return k.lowPass.process (x) * gain;
        }

        Kernels k;
        const Pair gain;
    };

    // While the amount stands: takes its value (the coefficients follow it),
    // as process does once a glide is over, then calls run (steadyRun) with
    // a SteadyRun of the stage's filters and hands them their state back.
    template <typename Run>
    void withSteadyRun (Run&& run) noexcept
    {
        const float f = amount.getNextValue();
        if (f < cachedAmount || f > cachedAmount)
            updateCoefficients (f);

        const auto runWith = [this, &run] (auto steadyRun)
        {
            run (steadyRun);
            steadyRun.k.store (*this);
        };

        if (peakEnabled)
            shelfEnabled ? runWith (SteadyRun<true, true> (*this)) : runWith (SteadyRun<true, false> (*this));
        else
            shelfEnabled ? runWith (SteadyRun<false, true> (*this)) : runWith (SteadyRun<false, false> (*this));
    }

private:

    // The settings of one amount, in a float or in each lane of a FourLanes.
    template <typename Number>
    struct SettingsOf
    {
        Number highPassFrequency, highPassQ, lowPassFrequency, lowPassQ, peakGainDecibels, shelfGainDecibels, gain;
    };
    template <typename Number>
    SettingsOf<Number> settingsOf (Number amount) const noexcept;

    void updateCoefficients (float amount);

    // The coefficients (b0, b1, b2, a1, a2) and gains of a stretch of samples, sample by sample.
    static constexpr int stretch = 16;
    struct Designs
    {
        alignas (16) float peak[5][stretch], shelf[5][stretch], lowPass[5][stretch], gain[stretch];
        alignas (16) double highPass[5][stretch];
    };

    // Designs j to j + 3 for the amounts from j on: the steps of
    // updateCoefficients for four amounts side by side.
    void designFour (const float* amounts, int j, Designs& designs) noexcept;

    // count samples from start, each with its own coefficients.
    template <bool withPeak, bool withShelf>
    void processGliding (float* left, float* right, int start, int count, const Designs& designs) noexcept;

    float sampleRate = 44100.0f;
    LinearRamp amount;
    Harmolant::TwoPoleHighPassFilter<double> highPass;
    Harmolant::TwoPoleLowPassFilter<float> lowPass;
    Harmolant::PeakFilter<float> peak;
    Harmolant::HighShelfFilter<float> shelf;
    float cachedAmount = -1.0f;
    float cachedGain = 1.0f;
};
