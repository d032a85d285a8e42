#include "ButterworthLowPassFilter.h"

#include <cmath>

ButterworthLowPassFilter::ButterworthLowPassFilter (float cutoffHz)
    : cutoff (cutoffHz)
{
}

float ButterworthLowPassFilter::getEffectiveCutoff() const noexcept
{
    const double limit = (double) sampleRate * 0.5 - 50.0;
    return (double) cutoff < limit ? cutoff : (float) limit;
}

void ButterworthLowPassFilter::prepare (float newSampleRate, int, int)
{
    sampleRate = newSampleRate;
    sections.resize ((size_t) (order / 2));

    for (auto& section : sections)
        section.prepare (sampleRate);

    tuneSections();
}

void ButterworthLowPassFilter::setCutoff (float frequency)
{
    if (frequency == cutoff || std::isnan (frequency) || std::isnan (cutoff))
        return;

    cutoff = frequency;
    tuneSections();
}

void ButterworthLowPassFilter::reset() noexcept
{
    for (auto& section : sections)
        section.reset();
}

void ButterworthLowPassFilter::tuneSections()
{
    const float effective = getEffectiveCutoff();

    // Every section shares the cut-off, so the sine and cosine are worked out once.
    float sinW = 0.0f, cosW = 0.0f;
    Harmolant::BiquadMath::sinCos (Section::omegaFor (effective, sampleRate), true, sinW, cosW);
    Section::setParametersWithSinCos (sections.data(), sectionQ, sections.size(), effective, sinW, cosW);
}

ButterworthLowPassFilter::Stereo::Stereo (const ButterworthLowPassFilter& filter) noexcept
    : numSections (filter.sections.size())
{
    jassert (numSections == 0 || numSections == maxSections);

    for (size_t i = 0; i < numSections; ++i)
        kernels[i] = Kernel (filter.sections[i]);
}

void ButterworthLowPassFilter::Stereo::storeState (ButterworthLowPassFilter& filter) const noexcept
{
    for (size_t i = 0; i < numSections; ++i)
        kernels[i].storeState (filter.sections[i]);
}
