#pragma once

#include <cmath>
#include <complex>

namespace DspTestSupport
{
    // Magnitude of a normalised biquad's response at a frequency, in double.
    template <typename Coefficients>
    inline double biquadMagnitude (const Coefficients& c, double frequency, double sampleRate)
    {
        const double w = 2.0 * 3.141592653589793 * frequency / sampleRate;
        const std::complex<double> z1 = std::polar (1.0, -w);
        const std::complex<double> z2 = z1 * z1;
        const auto num = (double) c.b0 + (double) c.b1 * z1 + (double) c.b2 * z2;
        const auto den = 1.0 + (double) c.a1 * z1 + (double) c.a2 * z2;
        return std::abs (num / den);
    }

    inline double toDecibels (double gain) { return 20.0 * std::log10 (gain); }

    // Peak amplitude of a processor's steady-state output for a sine input:
    // runs `settle` samples, then measures over `measure` samples.
    template <typename Process>
    inline double sineResponse (Process&& process, double frequency, double sampleRate,
                                int settle, int measure)
    {
        double peak = 0.0;
        for (int i = 0; i < settle + measure; ++i)
        {
            const auto x = (float) std::sin (2.0 * 3.141592653589793 * frequency * i / sampleRate);
            const float y = process (x);
            if (i >= settle)
                peak = std::max (peak, (double) std::abs (y));
        }
        return peak;
    }
}
