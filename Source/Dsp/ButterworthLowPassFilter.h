#pragma once

#include "BiquadFilter.h"
#include <array>
#include <vector>

/** A steep low-pass of order 20: ten second-order low-pass sections in series,
    with state for two channels. The cut-off is kept 50 Hz below half the sample
    rate and can glide per sample while the filter runs.
*/
class ButterworthLowPassFilter
{
public:
    /** Creates the filter with the given cut-off in Hz; no sections exist until prepare(). */
    explicit ButterworthLowPassFilter (float cutoffHz);

    /** Builds the sections for the sample rate and tunes them to the stored cut-off.
        Only the sample rate has an effect. */
    void prepare (float newSampleRate, int blockSize, int numChannels);

    /** Retunes every section, keeping their state; does nothing for the cut-off
        already stored or for a value that is not a number. */
    void setCutoff (float frequency);

    /** Filters n samples of both channels in place while the cut-off glides:
        sample i is filtered after setCutoff (cutoffs[i]), exactly as calling
        setCutoff and processSample sample by sample. The coefficients of four
        samples are worked out side by side in vector lanes. */
    void processGliding (float* left, float* right, const float* cutoffs, int n) noexcept;

    /** processGliding followed by a peak filter that is retuned per sample as
        well: sample i is filtered by the cascade after setCutoff (cutoffs[i]),
        then by the peak with its Q and gain at peakFrequencies[i] (what
        setParameters gives, whether or not the peak was last given that
        frequency). Afterwards the peak keeps its state; its design is left
        to the caller. The cascade and the peak run skewed, their
        coefficients worked out at each step for the samples they work on.
        Returns false, having done nothing, where it
        cannot run this way (before prepare, with cut-offs that are not
        numbers, without SSE2). */
    bool processGlidingWithPeak (Harmolant::PeakFilter<float>& peak, float* left, float* right, const float* cutoffs,
                                 const float* peakFrequencies, int n) noexcept;

    /** Filters one sample of channel 0 or 1 in place. */
    void processSample (float& sample, int channel) noexcept
    {
        for (auto& section : sections)
            sample = section.processSample (sample, channel);
    }

    /** Filters one sample of each channel, side by side (the same steps as
        processSample on channel 0 and on channel 1). */
    Harmolant::StereoPair<float> processStereo (Harmolant::StereoPair<float> x) noexcept
    {
        for (auto& section : sections)
            x = section.processStereo (x);
        return x;
    }

    /** The sections' coefficients and state held for running both channels
        over a stretch of samples with the cut-off standing still: construct,
        process per sample pair, then storeState. */
    class Stereo
    {
    public:
        explicit Stereo (const ButterworthLowPassFilter& filter) noexcept;

        Harmolant::StereoPair<float> process (Harmolant::StereoPair<float> x) noexcept
        {
            if (numSections == maxSections)
            {
                for (size_t i = 0; i < maxSections; ++i)
                    x = kernels[i].process (x);
            }
            return x;
        }

        void storeState (ButterworthLowPassFilter& filter) const noexcept;

    private:
        using Kernel = Harmolant::BiquadFilter<float>::Stereo;
        static constexpr size_t maxSections = 10;

        size_t numSections;
        std::array<Kernel, maxSections> kernels;
    };

    /** Clears the state of every section. */
    void reset() noexcept;

    /** The cut-off last requested, before limiting. */
    float getCutoff() const noexcept { return cutoff; }

    /** The cut-off the sections are tuned to: the requested one, limited to
        half the sample rate minus 50 Hz. */
    float getEffectiveCutoff() const noexcept;

    /** Section i, first to last, for running the sections outside the filter. */
    Harmolant::BiquadFilter<float>& getSection (int i) noexcept { return sections[(size_t) i]; }

    /** The number of sections (0 before prepare). */
    int getNumSections() const noexcept { return (int) sections.size(); }

    /** Q of each section, in processing order. */
    static constexpr float sectionQ[10] = { 0.5015461f, 0.5142076f, 0.5411961f, 0.58641386f, 0.6575435f,
                                            0.7698845f, 0.9569404f, 1.306563f, 1.61f, 3.81f };

private:
    using Section = Harmolant::TwoPoleLowPassFilter<float>;

    void tuneSections();

    // A requested cut-off limited as getEffectiveCutoff limits the stored one.
    float effectiveCutoffOf (float requested) const noexcept;

    // The ten sections' coefficients (designs[0] to designs[9]) for four
    // samples, one per lane, whose cut-offs (stored and limited) are given:
    // the steps of tuneSections.
    void designFour (const float (&effectiveCutoffs)[4], Harmolant::BiquadFilter<float>::FourCoefficients* designs) const noexcept;

    int order = 20;
    float cutoff;
    float sampleRate = 44100.0f;
    std::vector<Section> sections;
};
