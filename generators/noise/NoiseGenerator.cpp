// Writes the five media-noise recordings that the plug-in embeds.
//
//   tolp_noise_generator <output folder>
//
// Every recording is synthesised from a fixed seed, so the files are the same
// on every build. Each one is a seamless loop: periodic parts complete a whole
// number of cycles over the recording, random events wrap around its end, and
// every filter runs over the recording twice so that its state at the first
// sample is the state it reached at the last one.
//
// File layout: RIFF/WAVE, a 28-byte JUNK chunk, a 16-byte PCM fmt chunk
// (2 channels, 44100 Hz, 16 bit) and the data chunk.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr double pi = 3.14159265358979323846;

using Signal = std::vector<double>;

//==============================================================================
// splitmix64: small, fast and fully specified, unlike the standard library's
// distributions.
struct Random
{
    explicit Random (uint64_t seed) : state (seed) {}

    uint64_t next()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    // Uniform in [0, 1).
    double uniform() { return (double) (next() >> 11) * (1.0 / 9007199254740992.0); }

    // Uniform in [lo, hi).
    double range (double lo, double hi) { return lo + (hi - lo) * uniform(); }

    // Standard normal (Box-Muller).
    double gauss()
    {
        const double u1 = 1.0 - uniform();
        const double u2 = uniform();
        return std::sqrt (-2.0 * std::log (u1)) * std::cos (2.0 * pi * u2);
    }

    // Exponentially distributed with mean 1.
    double exponential() { return -std::log (1.0 - uniform()); }

    uint64_t state;
};

//==============================================================================
// Second-order section (RBJ cookbook), double precision.
struct Section
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double s1 = 0, s2 = 0;

    double process (double x)
    {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    static Section make (double b0, double b1, double b2, double a0, double a1, double a2)
    {
        Section s;
        s.b0 = b0 / a0; s.b1 = b1 / a0; s.b2 = b2 / a0; s.a1 = a1 / a0; s.a2 = a2 / a0;
        return s;
    }

    static Section lowPass (double f, double q)
    {
        const double w = 2 * pi * f / sampleRate, c = std::cos (w), a = std::sin (w) / (2 * q);
        return make ((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + a, -2 * c, 1 - a);
    }

    static Section highPass (double f, double q)
    {
        const double w = 2 * pi * f / sampleRate, c = std::cos (w), a = std::sin (w) / (2 * q);
        return make ((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + a, -2 * c, 1 - a);
    }

    static Section bandPass (double f, double q) // 0 dB peak gain
    {
        const double w = 2 * pi * f / sampleRate, c = std::cos (w), a = std::sin (w) / (2 * q);
        return make (a, 0, -a, 1 + a, -2 * c, 1 - a);
    }

    static Section peak (double f, double q, double db)
    {
        const double A = std::pow (10.0, db / 40), w = 2 * pi * f / sampleRate;
        const double c = std::cos (w), a = std::sin (w) / (2 * q);
        return make (1 + a * A, -2 * c, 1 - a * A, 1 + a / A, -2 * c, 1 - a / A);
    }

    static Section highShelf (double f, double db)
    {
        const double A = std::pow (10.0, db / 40), w = 2 * pi * f / sampleRate;
        const double c = std::cos (w), a = std::sin (w) / 2 * std::sqrt (2.0), r = 2 * std::sqrt (A) * a;
        return make (A * ((A + 1) + (A - 1) * c + r), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - r),
                     (A + 1) - (A - 1) * c + r, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - r);
    }
};

// Runs a chain of sections over a looping signal. The first pass only settles
// the filter state, so the second pass starts where the loop ends and the
// output has no seam at the wrap.
void filterLoop (Signal& x, std::vector<Section> chain)
{
    for (int pass = 0; pass < 2; ++pass)
        for (auto& v : x)
        {
            double y = v;
            for (auto& s : chain)
                y = s.process (y);
            if (pass == 1)
                v = y;
        }
}

int numFrames (const Signal& x) { return (int) x.size(); }

// The frequency nearest to f that completes a whole number of cycles over the loop.
double loopFrequency (double f, int length)
{
    const double cycles = std::max (1.0, std::round (f * length / sampleRate));
    return cycles * sampleRate / length;
}

void addSine (Signal& x, double f, double amplitude, double phase)
{
    const double fl = loopFrequency (f, numFrames (x));
    for (int i = 0; i < numFrames (x); ++i)
        x[(size_t) i] += amplitude * std::sin (2 * pi * fl * i / sampleRate + phase);
}

struct Stereo
{
    Signal left, right;
};

// A steady tone on both channels: level and phase per channel.
struct Tone
{
    double frequency, leftLevel, rightLevel, leftPhase, rightPhase;
};

void addTones (Stereo& s, std::initializer_list<Tone> tones, double reference)
{
    for (const auto& t : tones)
    {
        addSine (s.left, t.frequency, t.leftLevel * reference, t.leftPhase);
        addSine (s.right, t.frequency, t.rightLevel * reference, t.rightPhase);
    }
}

Signal gaussNoise (Random& rng, int length, double amplitude = 1.0)
{
    Signal x ((size_t) length);
    for (auto& v : x)
        v = amplitude * rng.gauss();
    return x;
}

// Adds an impulse at a position that wraps around the loop.
void addImpulse (Signal& x, long position, double amplitude)
{
    const long n = (long) x.size();
    x[(size_t) (((position % n) + n) % n)] += amplitude;
}

double rms (const Signal& x)
{
    double sum = 0;
    for (auto v : x)
        sum += v * v;
    return std::sqrt (sum / (double) std::max<size_t> (1, x.size()));
}

void mixInto (Signal& target, const Signal& source, double gain)
{
    for (size_t i = 0; i < target.size(); ++i)
        target[i] += gain * source[i];
}

// The level measure the plug-in hears: its noise stage high-passes the
// recording at 410 Hz with a one-pole filter before anything else.
double rmsAbove410Hz (const Signal& x)
{
    const double t = 1.0 / sampleRate;
    const double a = t / (t + 1.0 / (2 * pi * 410.0));
    double state = 0, sum = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (auto v : x)
        {
            state += a * (v - state);
            if (pass == 1)
                sum += (v - state) * (v - state);
        }
    return std::sqrt (sum / (double) x.size());
}

//==============================================================================
// Vinyl: surface hiss, crackle, pops, rumble and a tick once per revolution.
Stereo makeVinyl (int length)
{
    Random rng (0x56494e594cull);
    Stereo out { Signal ((size_t) length), Signal ((size_t) length) };

    // Surface hiss: soft, band-limited, mostly uncorrelated between the walls.
    for (auto* ch : { &out.left, &out.right })
    {
        auto hiss = gaussNoise (rng, length);
        filterLoop (hiss, { Section::highPass (700, 0.6), Section::lowPass (9000, 0.6), Section::peak (3500, 0.8, 3) });
        mixInto (*ch, hiss, 0.35);
    }

    // Crackle: a dense rain of small ticks with a heavy-tailed size.
    {
        Signal left ((size_t) length), right ((size_t) length);
        const int count = (int) (length / sampleRate * 420.0);
        for (int k = 0; k < count; ++k)
        {
            const long pos = (long) (rng.uniform() * length);
            const double e = rng.exponential();
            const double size = 0.6 * e * e * (rng.uniform() < 0.5 ? -1.0 : 1.0);
            const double pan = rng.uniform();
            addImpulse (left, pos, size * std::sqrt (1.0 - pan));
            addImpulse (right, pos, size * std::sqrt (pan));
        }
        for (auto* ch : { &left, &right })
            filterLoop (*ch, { Section::highPass (1200, 0.7), Section::peak (4200, 1.2, 6), Section::lowPass (13000, 0.7) });
        mixInto (out.left, left, 1.0);
        mixInto (out.right, right, 1.0);
    }

    // Pops: a few larger dust hits with a duller, ringing body.
    {
        Signal left ((size_t) length), right ((size_t) length);
        const int count = (int) (length / sampleRate * 1.3);
        for (int k = 0; k < count; ++k)
        {
            const long pos = (long) (rng.uniform() * length);
            const double size = rng.range (6.0, 18.0) * (rng.uniform() < 0.5 ? -1.0 : 1.0);
            const double pan = rng.range (0.2, 0.8);
            // A short doublet: the stylus hits the dust and drops back.
            addImpulse (left, pos, size * std::sqrt (1.0 - pan));
            addImpulse (right, pos, size * std::sqrt (pan));
            addImpulse (left, pos + 9, -0.6 * size * std::sqrt (1.0 - pan));
            addImpulse (right, pos + 9, -0.6 * size * std::sqrt (pan));
        }
        for (auto* ch : { &left, &right })
            filterLoop (*ch, { Section::bandPass (900, 1.4), Section::peak (2600, 1.0, 8), Section::highPass (150, 0.7) });
        mixInto (out.left, left, 1.0);
        mixInto (out.right, right, 1.0);
    }

    // The tick of a scratch passing under the stylus once per revolution
    // (33 1/3 rpm: 1.8 s; the revolution is rounded so that it divides the loop).
    {
        Signal tick ((size_t) length);
        const int revolutions = (int) std::max (1.0, std::round (length / (sampleRate * 1.8)));
        const double period = (double) length / revolutions;
        const long offset = (long) (0.37 * period);
        for (int r = 0; r < revolutions; ++r)
        {
            const long pos = offset + (long) std::llround (r * period);
            addImpulse (tick, pos, 14.0);
            addImpulse (tick, pos + 5, -9.0);
            addImpulse (tick, pos + 31, 4.0);
        }
        filterLoop (tick, { Section::bandPass (1700, 1.1), Section::highPass (300, 0.7) });
        mixInto (out.left, tick, 0.9);
        mixInto (out.right, tick, 1.0);
    }
    // Rumble: the turntable's low drone, largely common to both channels.
    {
        auto common = gaussNoise (rng, length);
        filterLoop (common, { Section::lowPass (28, 0.7), Section::lowPass (28, 0.7), Section::highPass (8, 0.7) });
        // A steady drone about 6 dB above the surface noise that the ear hears.
        const double level = 2.0 * rmsAbove410Hz (out.left);
        for (auto* ch : { &out.left, &out.right })
        {
            auto own = gaussNoise (rng, length);
            filterLoop (own, { Section::lowPass (28, 0.7), Section::lowPass (28, 0.7), Section::highPass (8, 0.7) });
            mixInto (*ch, common, 0.85 * level / std::max (1e-9, rms (common)));
            mixInto (*ch, own, 0.5 * level / std::max (1e-9, rms (own)));
        }
    }
    return out;
}

//==============================================================================
// Reel to reel: fine, bright tape hiss on two tracks with a faint mains hum.
Stereo makeReelToReel (int length)
{
    Random rng (0x5245454cull);
    Stereo out { Signal ((size_t) length), Signal ((size_t) length) };
    for (auto* ch : { &out.left, &out.right })
    {
        auto hiss = gaussNoise (rng, length);
        filterLoop (hiss, { Section::highPass (45, 0.7), Section::highShelf (4000, 4.5), Section::lowPass (17500, 0.7) });
        mixInto (*ch, hiss, 1.0);
    }
    // Modulation noise: the hiss breathes a little with the tape's grain.
    {
        auto grain = gaussNoise (rng, length);
        filterLoop (grain, { Section::lowPass (3, 0.7), Section::lowPass (3, 0.7) });
        const double g = 0.04 / std::max (1e-9, rms (grain));
        for (auto* ch : { &out.left, &out.right })
            for (size_t i = 0; i < ch->size(); ++i)
                (*ch)[i] *= 1.0 + g * grain[i];
    }
    addTones (out, { { 50, 0.10, 0.10, 0.3, 0.5 }, { 100, 0.035, 0.035, 1.1, 1.4 }, { 150, 0.02, 0.02, 2.0, 2.2 } },
              rms (out.left));
    return out;
}

//==============================================================================
// Digital sampler: grainy, flat converter noise near the bottom bits with a
// faint high whine from the clock.
Stereo makeDigitalSampler (int length)
{
    Random rng (0x53414d50ull);
    Stereo out { Signal ((size_t) length), Signal ((size_t) length) };
    for (auto* ch : { &out.left, &out.right })
    {
        // The converter's last bits toggle: noise quantised to a coarse grid.
        for (auto& v : *ch)
            v = std::round (rng.gauss() * 0.9);
        filterLoop (*ch, { Section::highPass (20, 0.7), Section::lowPass (19000, 0.7) });
    }
    // A faint idle tone pattern: the clock whine and a weaker alias of it.
    addTones (out, { { 13250, 0.055, 0.050, 0.0, 0.4 }, { 8820, 0.018, 0.018, 1.0, 1.7 } }, rms (out.left));
    return out;
}

//==============================================================================
// VHS: dull, strong hiss of the linear audio track, the buzz of the video
// heads switching once per field, and mains hum.
Stereo makeVhs (int length)
{
    Random rng (0x564853ull);
    Stereo out { Signal ((size_t) length), Signal ((size_t) length) };
    auto common = gaussNoise (rng, length);
    for (auto* ch : { &out.left, &out.right })
    {
        auto own = gaussNoise (rng, length);
        mixInto (own, common, 1.2);
        filterLoop (own, { Section::highPass (80, 0.7), Section::peak (2500, 0.7, 3), Section::lowPass (8500, 0.7),
                           Section::lowPass (9500, 0.9) });
        mixInto (*ch, own, 1.0);
    }
    const double h = rms (out.left);

    // Head switching: a short burst every field (59.94 Hz).
    {
        Signal buzz ((size_t) length);
        const int fields = (int) std::round (59.94 * length / sampleRate);
        const double period = (double) length / fields;
        for (int f = 0; f < fields; ++f)
        {
            const long pos = (long) std::llround (f * period);
            for (int k = 0; k < 26; ++k)
                addImpulse (buzz, pos + k, (k < 13 ? 1.0 : -1.0) * std::exp (-k / 20.0));
        }
        filterLoop (buzz, { Section::highPass (120, 0.7), Section::peak (1800, 1.2, 6), Section::lowPass (6000, 0.7) });
        const double g = 0.45 * h / std::max (1e-9, rms (buzz));
        mixInto (out.left, buzz, g);
        mixInto (out.right, buzz, g * 0.9);
    }
    // Mains hum with its harmonics.
    addTones (out, { { 60, 0.25, 0.25, 0.0, 0.1 }, { 120, 0.10, 0.10, 0.7, 0.8 }, { 180, 0.06, 0.06, 1.9, 2.0 } }, h);
    return out;
}

//==============================================================================
// Cassette: hiss rising towards the treble, its level drifting slowly.
Stereo makeCassette (int length)
{
    Random rng (0x43415353ull);
    Stereo out { Signal ((size_t) length), Signal ((size_t) length) };
    auto common = gaussNoise (rng, length);
    for (auto* ch : { &out.left, &out.right })
    {
        auto hiss = gaussNoise (rng, length);
        mixInto (hiss, common, 0.3);
        filterLoop (hiss, { Section::highPass (70, 0.7), Section::highShelf (1500, 5), Section::highShelf (5000, 4),
                            Section::peak (9000, 1.0, 2), Section::lowPass (13500, 0.8) });
        mixInto (*ch, hiss, 1.0);
    }
    // Slow drift of the level: a few slow periodic swells plus a random wander.
    Signal drift ((size_t) length);
    addSine (drift, 0.15, 1.0, 0.0);
    addSine (drift, 0.41, 0.55, 1.3);
    {
        auto wander = gaussNoise (rng, length);
        filterLoop (wander, { Section::lowPass (0.8, 0.7), Section::lowPass (0.8, 0.7) });
        mixInto (drift, wander, 0.6 / std::max (1e-9, rms (wander)));
    }
    const double scaleDb = 1.6 / std::max (1e-9, rms (drift));
    for (size_t i = 0; i < drift.size(); ++i)
    {
        const double g = std::pow (10.0, drift[i] * scaleDb / 20.0);
        out.left[i] *= g;
        out.right[i] *= g * (1.0 + 0.02 * std::sin (2 * pi * i / (double) length));
    }
    return out;
}

//==============================================================================
void put32 (std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back ((uint8_t) (v >> (8 * i)));
}

void put16 (std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back ((uint8_t) v);
    b.push_back ((uint8_t) (v >> 8));
}

void putTag (std::vector<uint8_t>& b, const char* tag) { b.insert (b.end(), tag, tag + 4); }

bool writeWav (const std::string& path, const Stereo& s, double targetDb, uint64_t ditherSeed)
{
    // Scale so that what the plug-in's noise stage hears (the part above
    // 410 Hz) sits at the target level.
    const double heard = std::sqrt (0.5 * (std::pow (rmsAbove410Hz (s.left), 2) + std::pow (rmsAbove410Hz (s.right), 2)));
    const double gain = std::pow (10.0, targetDb / 20.0) / std::max (1e-12, heard) * 32768.0;

    const uint32_t frames = (uint32_t) s.left.size();
    const uint32_t dataBytes = frames * 4;
    std::vector<uint8_t> b;
    b.reserve (80 + dataBytes);
    putTag (b, "RIFF");
    put32 (b, 72 + dataBytes);
    putTag (b, "WAVE");
    putTag (b, "JUNK");
    put32 (b, 28);
    b.insert (b.end(), 28, 0);
    putTag (b, "fmt ");
    put32 (b, 16);
    put16 (b, 1);      // PCM
    put16 (b, 2);      // channels
    put32 (b, 44100);  // sample rate
    put32 (b, 176400); // bytes per second
    put16 (b, 4);      // block align
    put16 (b, 16);     // bits
    putTag (b, "data");
    put32 (b, dataBytes);

    Random dither (ditherSeed);
    int clipped = 0;
    for (uint32_t i = 0; i < frames; ++i)
        for (const Signal* ch : { &s.left, &s.right })
        {
            const double tpdf = dither.uniform() - dither.uniform();
            double v = std::round ((*ch)[i] * gain + tpdf);
            if (v > 32767 || v < -32768)
                ++clipped;
            v = std::min (32767.0, std::max (-32768.0, v));
            put16 (b, (uint16_t) (int16_t) v);
        }
    if (clipped > 0)
        std::fprintf (stderr, "warning: %s: %d samples clipped\n", path.c_str(), clipped);

    std::FILE* f = std::fopen (path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite (b.data(), 1, b.size(), f) == b.size();
    return std::fclose (f) == 0 && ok;
}

struct Recording
{
    const char* fileName;
    int frames;
    // Level of the recording above 410 Hz, in dBFS RMS. Chosen with the
    // engine's fixed per-mode noise gain so that at full "Noise" every mode
    // adds its noise roughly 25 dB below a -18 dBFS programme.
    double levelDb;
    std::function<Stereo (int)> make;
};
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];

    const Recording recordings[] = {
        { "Vinyl Noise.wav", 469816, -49.0, makeVinyl },
        { "Reel To Reel Noise.wav", 1837167, -56.0, makeReelToReel },
        { "Digital Sampler Noise.wav", 1005031, -35.0, makeDigitalSampler },
        { "VHS Noise.wav", 694583, -54.0, makeVhs },
        { "Cassette Noise.wav", 564481, -58.0, makeCassette },
    };

    uint64_t seed = 1;
    for (const auto& r : recordings)
    {
        const auto path = folder + "/" + r.fileName;
        if (! writeWav (path, r.make (r.frames), r.levelDb, seed++))
        {
            std::fprintf (stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
