#include "DemoClip.h"

#include <cmath>

namespace TolpHosting
{

namespace
{
constexpr double pi = 3.14159265358979323846;

double noteFrequency (int midiNote)
{
    return 440.0 * std::pow (2.0, (midiNote - 69) / 12.0);
}

// A bright tone from its first few harmonics.
double tone (double phase, int harmonics)
{
    double sum = 0.0;
    for (int h = 1; h <= harmonics; ++h)
        sum += std::sin (2.0 * pi * phase * h) / h;
    return sum;
}

// Deterministic white noise in -1..1.
struct NoiseSource
{
    uint32_t state = 0x12345678u;
    double next()
    {
        state = state * 1664525u + 1013904223u;
        return (double) (state >> 8) / 8388608.0 - 1.0;
    }
};
} // namespace

juce::AudioBuffer<float> makeDemoClip (double sampleRate, double seconds)
{
    const int length = juce::jmax (0, (int) std::lround (seconds * sampleRate));
    juce::AudioBuffer<float> clip (2, length);
    clip.clear();

    // Am - F - C - G, one bar each at 96 beats a minute, repeated as needed.
    const int chords[4][3] = { { 57, 60, 64 }, { 53, 57, 60 }, { 48, 52, 55 }, { 55, 59, 62 } };
    const double beat = 60.0 / 96.0;
    const double eighth = beat / 2.0;
    NoiseSource noise;
    double hatState = 0.0;

    for (int i = 0; i < length; ++i)
    {
        const double t = i / sampleRate;
        const int bar = (int) (t / (4.0 * beat)) % 4;
        const auto& chord = chords[bar];
        double left = 0.0, right = 0.0;

        // Pad: the chord, slightly detuned between the channels.
        const double barTime = std::fmod (t, 4.0 * beat);
        const double padLevel = 0.045 * std::min (1.0, barTime / 0.3);
        for (int v = 0; v < 3; ++v)
        {
            const double f = noteFrequency (chord[v]);
            left += padLevel * tone (f * 1.002 * t, 4);
            right += padLevel * tone (f * 0.998 * t, 4);
        }

        // Arpeggio: eighth notes over the chord tones an octave up, panned
        // from side to side.
        const int step = (int) (t / eighth);
        const double stepTime = t - step * eighth;
        const int arpNote = chord[step % 3] + 12 + (step % 4 == 3 ? 12 : 0);
        const double pluck = 0.16 * std::exp (-stepTime * 9.0) * tone (noteFrequency (arpNote) * t, 3);
        const double pan = step % 2 == 0 ? 0.3 : 0.7;
        left += pluck * (1.0 - pan);
        right += pluck * pan;

        // Bass: the root two octaves down on every beat.
        const double beatTime = std::fmod (t, beat);
        const double bass = 0.22 * std::exp (-beatTime * 3.0) * std::sin (2.0 * pi * noteFrequency (chord[0] - 24) * t);
        left += bass;
        right += bass;

        // Kick on beats one and three: a falling sine.
        const double halfBarTime = std::fmod (t, 2.0 * beat);
        const double kickPhase = 2.0 * pi * (50.0 * halfBarTime + 60.0 * (1.0 - std::exp (-halfBarTime * 30.0)) / 30.0);
        const double kick = 0.3 * std::exp (-halfBarTime * 12.0) * std::sin (kickPhase);
        left += kick;
        right += kick;

        // Hi-hat on the off-beats: differenced noise, short decay.
        const double white = noise.next();
        const double hat = white - hatState;
        hatState = white;
        const double hatLevel = stepTime < 0.05 && step % 2 == 1 ? 0.04 * std::exp (-stepTime * 80.0) : 0.0;
        left += hatLevel * hat * 0.8;
        right += hatLevel * hat;

        clip.setSample (0, i, (float) left);
        clip.setSample (1, i, (float) right);
    }

    // Short fades so the clip starts and ends without a click.
    const int fade = juce::jmin (length / 2, (int) (0.01 * sampleRate));
    if (fade > 0)
    {
        clip.applyGainRamp (0, fade, 0.0f, 1.0f);
        clip.applyGainRamp (length - fade, fade, 1.0f, 0.0f);
    }

    return clip;
}

} // namespace TolpHosting
