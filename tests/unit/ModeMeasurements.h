#pragma once

// Measurements for the bit crusher and the Digital Sampler, VHS and Cassette
// mode tests: running a mode over a signal, its response to a tone, its level
// at DC, the delay it applies over time, the responses the Audio EQ Cookbook
// gives for the filters the modes are made of, and runs with every parameter
// automated or every random source seeded.

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <vector>

#include "Dsp/DspHelpers.h"
#include "support/CharacterModeSignals.h"

namespace ModeMeasurements
{
// A block filler for settling runs.
inline void silence (int, float* l, float* r, int n)
{
    std::fill (l, l + n, 0.0f);
    std::fill (r, r + n, 0.0f);
}

inline float toDecibels (float gain) { return 20.0f * std::log10 (gain); }

// A block filler: a tone of the given frequency and amplitude on both channels.
inline std::function<void (int, float*, float*, int)> tone (double frequency, double amplitude, double sampleRate)
{
    const double w = juce::MathConstants<double>::twoPi * frequency / sampleRate;
    return [w, amplitude] (int start, float* l, float* r, int n)
    {
        for (int i = 0; i < n; ++i)
            l[i] = r[i] = (float) (amplitude * std::sin (w * (start + i)));
    };
}

// Runs a mode over `seconds` of a stereo signal, in blocks, calling `beforeBlock`
// (with the block index) before each block and `afterBlock` with the processed block.
template <typename Mode>
void run (Mode& mode, int sampleRate, int blockSize, double seconds,
          const std::function<void (int, float*, float*, int)>& fill,
          const std::function<void (int)>& beforeBlock = {},
          const std::function<void (const juce::AudioBuffer<float>&, int)>& afterBlock = {})
{
    juce::AudioBuffer<float> block (2, blockSize);
    const int total = static_cast<int> (seconds * sampleRate);
    int blockIndex = 0;

    for (int start = 0; start < total; start += blockSize, ++blockIndex)
    {
        const int n = std::min (blockSize, total - start);
        block.setSize (2, n, false, false, true);
        fill (start, block.getWritePointer (0), block.getWritePointer (1), n);
        if (beforeBlock)
            beforeBlock (blockIndex);
        mode.process (block);
        if (afterBlock)
            afterBlock (block, start);
    }
}

// Gain in dB of `mode` for a sine of `frequency` on both channels, measured on
// channel 0 over the last second after `settle` seconds.
template <typename Mode>
double sineGainDecibels (Mode& mode, int sampleRate, double frequency, double settle = 0.5)
{
    std::vector<float> out;
    const int settleSamples = static_cast<int> (settle * sampleRate);

    run (mode, sampleRate, 512, settle + 1.0, tone (frequency, 0.25, sampleRate),
         {},
         [&] (const juce::AudioBuffer<float>& b, int start)
         {
             for (int i = 0; i < b.getNumSamples(); ++i)
                 if (start + i >= settleSamples)
                     out.push_back (b.getSample (0, i));
         });

    return 20.0 * std::log10 (CharacterModeSignals::toneAmplitude (out, frequency, sampleRate) / 0.25);
}
} // namespace ModeMeasurements

namespace ModeMeasurements
{
// Drives `mode` with loud noise for `seconds` while automating every parameter:
// each block sets bake and modulation to 0, 1 or a random value, and block
// sizes vary from 1 to the prepared 512. Returns the largest output magnitude,
// or infinity as soon as any output sample is not finite.
template <typename Mode>
float automatedPeak (Mode& mode, int sampleRate, double seconds, juce::int64 seed = 1)
{
    constexpr int maxBlock = 512;
    mode.prepare (sampleRate, maxBlock, 2);
    mode.reset();

    juce::Random random (seed);
    juce::AudioBuffer<float> block (2, maxBlock);
    const int total = static_cast<int> (seconds * sampleRate);
    float peak = 0.0f;

    auto amount = [&random]
    {
        const int pick = random.nextInt (4);
        return pick == 0 ? 0.0f : (pick == 1 ? 1.0f : random.nextFloat());
    };

    for (int done = 0; done < total;)
    {
        const int n = std::min (total - done, random.nextBool() ? maxBlock : 1 + random.nextInt (maxBlock));
        block.setSize (2, n, false, false, true);

        CharacterModeSignals::fillNoise (block, random, 1.5f);

        mode.setBake (amount());
        mode.setModulation (amount());
        mode.process (block);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                const float y = block.getSample (c, i);
                if (! std::isfinite (y))
                    return std::numeric_limits<float>::infinity();
                peak = std::max (peak, std::abs (y));
            }

        done += n;
    }

    return peak;
}

// Expects finite, bounded output from an automated run at every supported rate,
// the lowest ones included, where filters set near 21.5 kHz would sit above Nyquist.
template <typename Mode>
void expectFiniteWithEveryParameterAutomated()
{
    for (int rate : { 22050, 32000, 44100, 48000, 96000 })
    {
        Mode mode;
        const float peak = automatedPeak (mode, rate, 2.0);
        EXPECT_TRUE (std::isfinite (peak)) << rate;
        EXPECT_LT (peak, 1.0e4f) << rate;
    }
}
} // namespace ModeMeasurements

namespace ModeMeasurements
{
// Renders noise through a mode whose random sources (its own generators through
// `seedMode`, and the thread's generator) are seeded with `seed`, with bake and
// modulation moving every block. Returns channel 1 of the output.
template <typename Mode>
std::vector<float> seededRender (juce::int64 seed, const std::function<void (Mode&, juce::int64)>& seedMode)
{
    Mode mode;
    mode.prepare (44100, 256, 2);
    if (seedMode)
        seedMode (mode, seed);
    DspHelpers::threadRandom().setSeed (seed);
    mode.reset();

    juce::Random random (99);
    juce::AudioBuffer<float> block (2, 256);
    std::vector<float> out;

    for (int b = 0; b < 100; ++b)
    {
        CharacterModeSignals::fillNoise (block, random, 0.8f);
        mode.setBake (static_cast<float> (b % 11) / 10.0f);
        mode.setModulation (static_cast<float> (b % 7) / 6.0f);
        mode.process (block);
        out.insert (out.end(), block.getReadPointer (1), block.getReadPointer (1) + 256);
    }

    return out;
}
} // namespace ModeMeasurements

namespace ModeMeasurements
{
// Where a measurement reads the output: the left channel, or the mid (half
// the sum) or side (half the difference) of the two.
enum class Reading { left, mid, side };

inline double read (const juce::AudioBuffer<float>& b, int i, Reading reading)
{
    const double l = b.getSample (0, i), r = b.getSample (1, i);
    return reading == Reading::left ? l : (reading == Reading::mid ? 0.5 * (l + r) : 0.5 * (l - r));
}

// The component of a signal at one frequency, Hann-windowed so that the
// tone's image at the negative frequency does not leak into it.
inline std::complex<double> componentAt (const std::vector<double>& signal, double frequency, double sampleRate)
{
    const double twoPi = juce::MathConstants<double>::twoPi;
    const auto n = signal.size();
    std::complex<double> sum;
    double weights = 0.0;

    for (size_t i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (twoPi * (double) i / (double) n);
        sum += w * signal[i] * std::polar (1.0, -twoPi * frequency * (double) i / sampleRate);
        weights += w;
    }

    return 2.0 * sum / weights;
}

// A mode's response to a tone of the given amplitude: the output's component
// at the tone's frequency over `measure` seconds after `settle` seconds,
// divided by the input's. The tone goes to both channels, or (sideInput) to
// the left channel and inverted to the right.
template <typename Mode>
std::complex<double> toneResponse (Mode& mode, int sampleRate, double frequency, float amplitude,
                                   Reading reading = Reading::left, bool sideInput = false,
                                   double settle = 0.3, double measure = 0.5)
{
    const double w = juce::MathConstants<double>::twoPi * frequency / sampleRate;
    const int settleSamples = (int) (settle * sampleRate);
    std::vector<double> in, out;

    run (mode, sampleRate, 512, settle + measure,
         [&] (int start, float* l, float* r, int n)
         {
             for (int i = 0; i < n; ++i)
             {
                 l[i] = (float) (amplitude * std::sin (w * (start + i)));
                 r[i] = sideInput ? -l[i] : l[i];
             }
         },
         {},
         [&] (const juce::AudioBuffer<float>& b, int start)
         {
             for (int i = 0; i < b.getNumSamples(); ++i)
             {
                 if (start + i < settleSamples)
                     continue;
                 in.push_back ((double) (float) (amplitude * std::sin (w * (start + i))));
                 out.push_back (read (b, i, reading));
             }
         });

    return componentAt (out, frequency, sampleRate) / componentAt (in, frequency, sampleRate);
}

inline double decibels (std::complex<double> gain) { return 20.0 * std::log10 (std::abs (gain)); }

// The mean of a mode's output at DC: a constant input on both channels,
// averaged over the last 0.1 s of `seconds`.
template <typename Mode>
double levelAtDc (Mode& mode, int sampleRate, float input, Reading reading, double seconds = 0.4)
{
    const int from = (int) ((seconds - 0.1) * sampleRate);
    double sum = 0.0;
    int count = 0;

    run (mode, sampleRate, 512, seconds,
         [&] (int, float* l, float* r, int n)
         {
             std::fill (l, l + n, input);
             std::fill (r, r + n, input);
         },
         {},
         [&] (const juce::AudioBuffer<float>& b, int start)
         {
             for (int i = 0; i < b.getNumSamples(); ++i)
                 if (start + i >= from)
                 {
                     sum += read (b, i, reading);
                     ++count;
                 }
         });

    return sum / count;
}

// The phase of a tone on both channels, at the output's left channel, in
// windows of `window` samples after `settle` seconds: the delay a modulated
// delay line applies moves it by -2 pi f times the delay.
template <typename Mode>
std::vector<double> tonePhases (Mode& mode, int sampleRate, double frequency, double settle, double seconds, int window)
{
    const double w = juce::MathConstants<double>::twoPi * frequency / sampleRate;
    const int settleSamples = (int) (settle * sampleRate);
    std::vector<double> phases;
    std::complex<double> sum;
    int count = 0;

    run (mode, sampleRate, 512, settle + seconds, tone (frequency, 0.05, sampleRate),
         {},
         [&] (const juce::AudioBuffer<float>& b, int start)
         {
             for (int i = 0; i < b.getNumSamples(); ++i)
             {
                 if (start + i < settleSamples)
                     continue;
                 sum += (double) b.getSample (0, i) * std::polar (1.0, -w * (start + i));
                 if (++count == window)
                 {
                     phases.push_back (std::arg (sum));
                     sum = {};
                     count = 0;
                 }
             }
         });

    // Unwrapped, so that a delay moving by whole periods shows as such.
    for (size_t i = 1; i < phases.size(); ++i)
        phases[i] -= juce::MathConstants<double>::twoPi
                     * std::round ((phases[i] - phases[i - 1]) / juce::MathConstants<double>::twoPi);

    return phases;
}

// The delays in ms, window by window, that a mode applies to a tone beyond
// what `reference` (the same mode without modulation) applies. The delays
// must stay below one period of the tone.
inline std::vector<double> delaysBeyond (const std::vector<double>& phases, const std::vector<double>& reference, double frequency)
{
    const double twoPi = juce::MathConstants<double>::twoPi;
    double referencePhase = 0.0;
    for (double p : reference)
        referencePhase += p;
    referencePhase /= (double) reference.size();

    std::vector<double> delays;
    for (double p : phases)
    {
        double lag = referencePhase - p;
        lag -= twoPi * std::floor ((lag + 1.0) / twoPi);
        delays.push_back (1000.0 * lag / (twoPi * frequency));
    }
    return delays;
}

inline double mean (const std::vector<double>& values)
{
    double sum = 0.0;
    for (double v : values)
        sum += v;
    return sum / (double) values.size();
}
} // namespace ModeMeasurements

// Responses of the Audio EQ Cookbook filters, worked out in double precision
// from their settings: what the modes' filters should do. The single-precision
// filters take the sine and cosine from the rational approximations (Precision
// fast); the double-precision ones from the library functions.
namespace Cookbook
{
enum class Precision { fast, exact };

inline std::complex<double> biquad (double b0, double b1, double b2, double a0, double a1, double a2, double frequency, double sampleRate)
{
    const std::complex<double> z1 = std::polar (1.0, -juce::MathConstants<double>::twoPi * frequency / sampleRate);
    return (b0 + b1 * z1 + b2 * z1 * z1) / (a0 + a1 * z1 + a2 * z1 * z1);
}

struct Angle
{
    double c, alpha;
};

inline Angle angle (double cutoff, double q, double sampleRate, Precision precision)
{
    const double w = juce::MathConstants<double>::twoPi * cutoff / sampleRate;

    if (precision == Precision::exact)
        return { std::cos (w), std::sin (w) / (2.0 * q) };

    const double x2 = w * w;
    const double sine = -w * (-11511339840.0 + x2 * (1640635920.0 + x2 * (-52785432.0 + x2 * 479249.0)))
                      / (11511339840.0 + x2 * (277920720.0 + x2 * (3177720.0 + x2 * 18361.0)));
    const double cosine = -(-39251520.0 + x2 * (18471600.0 + x2 * (-1075032.0 + 14615.0 * x2)))
                        / (39251520.0 + x2 * (1154160.0 + x2 * (16632.0 + x2 * 127.0)));
    return { cosine, sine / (2.0 * q) };
}

inline std::complex<double> lowPass (double cutoff, double q, double f, double sampleRate, Precision precision = Precision::fast)
{
    const auto [c, alpha] = angle (cutoff, q, sampleRate, precision);
    return biquad ((1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha, f, sampleRate);
}

inline std::complex<double> highPass (double cutoff, double q, double f, double sampleRate, Precision precision = Precision::exact)
{
    const auto [c, alpha] = angle (cutoff, q, sampleRate, precision);
    return biquad ((1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha, f, sampleRate);
}

inline std::complex<double> peak (double centre, double q, double gainDb, double f, double sampleRate, Precision precision = Precision::fast)
{
    const auto [c, alpha] = angle (centre, q, sampleRate, precision);
    const double a = std::pow (10.0, gainDb / 40.0);
    return biquad (1.0 + alpha * a, -2.0 * c, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * c, 1.0 - alpha / a, f, sampleRate);
}

// side +1: low shelf, -1: high shelf.
inline std::complex<double> shelf (double corner, double q, double gainDb, double side, double f, double sampleRate, Precision precision)
{
    const auto [c, alpha] = angle (corner, q, sampleRate, precision);
    const double a = std::pow (10.0, gainDb / 40.0), r = 2.0 * std::sqrt (a) * alpha, tilt = side * (a - 1.0) * c;
    return biquad (a * ((a + 1.0) - tilt + r), 2.0 * side * a * ((a - 1.0) - side * (a + 1.0) * c), a * ((a + 1.0) - tilt - r),
                   (a + 1.0) + tilt + r, -2.0 * side * ((a - 1.0) + side * (a + 1.0) * c), (a + 1.0) + tilt - r, f, sampleRate);
}

inline std::complex<double> lowShelf (double corner, double q, double gainDb, double f, double sampleRate, Precision precision = Precision::exact)
{
    return shelf (corner, q, gainDb, 1.0, f, sampleRate, precision);
}

inline std::complex<double> highShelf (double corner, double q, double gainDb, double f, double sampleRate, Precision precision = Precision::fast)
{
    return shelf (corner, q, gainDb, -1.0, f, sampleRate, precision);
}

inline double gain (double decibels) { return std::pow (10.0, decibels / 20.0); }
} // namespace Cookbook
