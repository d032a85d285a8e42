/*
 * Produces modulation values for a generator: one of nine shapes (sine, ramps, triangle, square,
 * sample-and-hold, random square, smooth random, glide) plus a random drift walk, scaled by depth
 * and offset and passed through optional one-pole smoothing. The public entry points turn the
 * runtime waveform number into a template argument through withWaveform. Every value runs through
 * valueAt (shape, then drift, then scaling and smoothing), and advancePhase moves the generator's
 * own phase. Block fills copy the state into Values and use HeldSettings when no ramp moves.
 * Several generators with settled ramps can share SSE2 lanes. prepare must run before any value is
 * asked for, since it sets the sample rate, drift step and ramp lengths and then resets.
 */
#include "Dsp/ModulationGenerator.h"

#include "Dsp/ExactFloat.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

// Builds the two lookup tables that every path reads: the grain window used by smoothRandom, and
// one period of sine used by sine and by sineIndices in the lane path.
ModulationGenerator::ModulationGenerator()
    : sineTable ((size_t) tableSize)
{
    // Blackman window, zero at both ends.
    for (int i = 0; i < tableSize; ++i)
    {
        const auto x = (float) i;
        const float w = 0.42f - 0.5f * std::cos (x * 0.00076708407f) + 0.08f * std::cos (x * 0.0015341681f);
        // Clamping keeps rounding in the cosine sum from leaving a value slightly below 0 or above
        // 1.
        window[i] = juce::jlimit (0.0f, 1.0f, w);
    }
    // Forcing both ends to exactly zero makes every smoothRandom grain start and end at zero,
    // whatever the rounding of the cosines.
    window[0] = 0.0f;
    window[tableSize - 1] = 0.0f;

    // Entry i holds the sine of i/N of a full turn, where N is tableSize, so the table spans
    // exactly one period and index 0 follows index N − 1.
    for (int i = 0; i < tableSize; ++i)
    {
        const auto angle = (float) ((double) i * 2.0 * juce::MathConstants<double>::pi / (double) tableSize);
        sineTable[(size_t) i] = std::sin (angle);
    }
}

int ModulationGenerator::sineIndex (float x) noexcept
{
    // frac (x) can round up to exactly 1 for an x just below a whole number;
    // the masking wraps that (and any other stray position) into the table,
    // where index 0 continues the period.
    const float fraction = x - std::floor (x);
    const float position = fraction * (float) tableSize;
    // A NaN position fails both comparisons and reads index 0, as do positions outside 0 to 2N;
    // the lane version in sineIndices zeroes the same cases.
    const int index = position >= 0.0f && position < (float) (2 * tableSize) ? (int) position : 0;
    return index & (tableSize - 1);
}

// Also called before first use; it sets the rate used by phaseIncrementFor,
// smoothingCoefficientFor and the drift walk.
void ModulationGenerator::prepare (int newSampleRate, int)
{
    sampleRate = (float) newSampleRate;
    // The drift walk picks a new target once its phase passes 1, so at 48000 Hz the step is 1/480
    // and a new target comes every 480 values.
    driftStep = 100.0f / sampleRate;
    // NaN compares unequal to every amount, so the next smoothingCoefficientFor call recomputes
    // its coefficient for the new sample rate rather than reusing one from the old rate.
    smoothingSetting = std::numeric_limits<float>::quiet_NaN();
    // Sets the cached rate to NaN so the next phaseIncrementFor call divides by the new sample
    // rate instead of returning an increment cached for the old one.
    rateSetting = phaseIncrement = std::numeric_limits<float>::quiet_NaN();
    const auto rateAsDouble = (double) sampleRate;
    // Every ramp glides over 0.05 s, so at 48000 Hz a setting without jump reaches its target
    // after 2400 values.
    rate.reset (rateAsDouble, 0.05);
    drift.reset (rateAsDouble, 0.05);
    smoothing.reset (rateAsDouble, 0.05);
    depth.reset (rateAsDouble, (double) 0.05f);
    offset.reset (rateAsDouble, (double) 0.05f);
    // Resetting here settles the ramps and draws fresh random start values, so the first block
    // after prepare can take the held fast path.
    reset();
}

// Draws heldValue first and glideTo second from the generator's source, so a reseeded generator
// starts from the same pair after each reset.
void ModulationGenerator::reset()
{
    heldValue = nextRandomSigned();
    lastGlidePhase = 0.0f;
    glideFrom = 0.0f;
    // Glides only run between non-negative values; glideFrom starts at 0, so the first glide rises
    // from 0.
    glideTo = std::abs (nextRandomSigned());
    phase = previousPhase = 0.0f;
    grainLevelA = grainLevelB = 0.0f;
    grainAFirstHalf = grainBFirstHalf = 0.0f;
    driftPhase = driftFrom = driftTo = driftFraction = 0.0f;
    previousOutput = 0.0f;

    // Jumping each ramp to its target leaves no ramp moving, which rampsHeld reports, so block
    // fills after a reset use HeldSettings until a setter without jump is called.
    for (auto* ramp : { &rate, &drift, &smoothing, &depth, &offset })
        ramp->setCurrentAndTargetValue (ramp->getTargetValue());
}

inline float ModulationGenerator::windowAt (float position) const noexcept
{
    // The entry at roundf (position × 8191), the index limited to 0..8191. A
    // position that rounds to 0 or below, or is not a number, reads entry 0;
    // one that rounds to 8191 or above (from 8190.5 on) reads the last entry;
    // between, a positive x rounds half up: its whole part, plus one from a
    // fraction of one half on (x minus its whole part is exact).
    const float x = position * (float) (tableSize - 1);

    if (! (x > 0.0f))
        return window[0];

    if (x >= (float) (tableSize - 1) - 0.5f)
        return window[tableSize - 1];

    // Here x lies between 0 and last − 0.5, so the cast cannot overflow and whole + 1 is at most
    // the last index; for x = 100.6 the result is entry 101, for x = 100.4 entry 100.
    const int whole = (int) x;
    return window[whole + (x - (float) whole >= 0.5f ? 1 : 0)];
}

//==============================================================================
// One value is worked out by the same kernel whether the generator is called
// value by value or fills a block. The kernel reads and changes a State: the
// generator's own members, or a copy of them (Values) that a block fill keeps
// in registers and writes back at its end. Its settings come from the ramps
// value by value (RampedSettings), or, while no ramp moves, from their held
// values (HeldSettings). Random numbers come from the generator's own source
// in the same order either way.

// A copy of the members one value changes, with the same names.
struct ModulationGenerator::Values
{
    // The members are listed in the same order as the braces in of, since the aggregate is filled
    // by position; a new state member must be added in both places and in writeTo.
    float heldValue, lastGlidePhase, glideFrom, glideTo, grainLevelA, grainLevelB, grainAFirstHalf, grainBFirstHalf,
          driftPhase, driftFrom, driftTo, driftFraction, previousOutput, phase, previousPhase;

    // Copies the state into a local so a block fill can keep it in registers; nothing reaches the
    // generator until writeTo.
    static Values of (const ModulationGenerator& g) noexcept
    {
        return { g.heldValue, g.lastGlidePhase, g.glideFrom, g.glideTo, g.grainLevelA, g.grainLevelB,
                 g.grainAFirstHalf, g.grainBFirstHalf, g.driftPhase, g.driftFrom, g.driftTo, g.driftFraction,
                 g.previousOutput, g.phase, g.previousPhase };
    }

    // Must run at the end of every block fill that used a copy; otherwise the phase, drift walk,
    // grains and smoothing memory fall back to where the block started.
    void writeTo (ModulationGenerator& g) const noexcept
    {
        g.heldValue = heldValue;
        g.lastGlidePhase = lastGlidePhase;
        g.glideFrom = glideFrom;
        g.glideTo = glideTo;
        g.grainLevelA = grainLevelA;
        g.grainLevelB = grainLevelB;
        g.grainAFirstHalf = grainAFirstHalf;
        g.grainBFirstHalf = grainBFirstHalf;
        g.driftPhase = driftPhase;
        g.driftFrom = driftFrom;
        g.driftTo = driftTo;
        g.driftFraction = driftFraction;
        g.previousOutput = previousOutput;
        g.phase = phase;
        g.previousPhase = previousPhase;
    }
};

// The settings of one value, each ramp advanced once.
struct ModulationGenerator::RampedSettings
{
    // Each call advances the generator's own ramp by one value, so one valueAt and one
    // advancePhase move each ramp once per output value.
    ModulationGenerator& g;

    float nextDrift() noexcept { return g.drift.getNextValue(); }
    // Clamped to 0 to 100 on read, as in HeldSettings::of and fillWithDepths, so every path scales
    // by the same depth.
    float nextDepth() noexcept { return juce::jlimit (0.0f, 100.0f, g.depth.getNextValue()); }
    float nextOffset() noexcept { return g.offset.getNextValue(); }
    float nextSmoothing() noexcept { return g.smoothing.getNextValue(); }
    float smoothingCoefficientFor (float amount) noexcept { return g.smoothingCoefficientFor (amount); }
    float nextPhaseIncrement() noexcept { return g.phaseIncrementFor (g.rate.getNextValue()); }
};

// The settings while no ramp moves: a settled ramp returns its target.
struct ModulationGenerator::HeldSettings
{
    // Read once at the start of a block; correct only while rampsHeld is true, because a settled
    // ramp keeps returning its target.
    float driftAmount, depthAmount, offsetAmount, smoothingAmount, coefficient, increment;

    static HeldSettings of (ModulationGenerator& g) noexcept
    {
        const float smoothingAmount = g.smoothing.getTargetValue();
        // The coefficient is computed only for a positive smoothing amount, which is the only case
        // in which valueAt asks for it; with 0 the stored 0 is never read.
        return { g.drift.getTargetValue(), juce::jlimit (0.0f, 100.0f, g.depth.getTargetValue()), g.offset.getTargetValue(),
                 smoothingAmount, smoothingAmount > 0.0f ? g.smoothingCoefficientFor (smoothingAmount) : 0.0f,
                 g.phaseIncrementFor (g.rate.getTargetValue()) };
    }

    float nextDrift() const noexcept { return driftAmount; }
    float nextDepth() const noexcept { return depthAmount; }
    float nextOffset() const noexcept { return offsetAmount; }
    float nextSmoothing() const noexcept { return smoothingAmount; }
    float smoothingCoefficientFor (float) const noexcept { return coefficient; }
    float nextPhaseIncrement() const noexcept { return increment; }
};

// Caches the coefficient of the one-pole smoother: with amount 50 at 48000 Hz the time constant is
// 50 × 0.002 × 48000 = 4800 values, so the coefficient is exp(−1/4800) ≈ 0.99979.
inline float ModulationGenerator::smoothingCoefficientFor (float amount) noexcept
{
    if (amount != smoothingSetting)
    {
        smoothingCoefficient = std::exp (-1.0f / (amount * 0.002f * sampleRate));
        smoothingSetting = amount;
    }

    return smoothingCoefficient;
}

// The division runs only when ExactFloat::sameBits reports a change, so a steady rate costs one
// comparison per value; 2 Hz at 48000 Hz gives an increment of about 0.0000417.
inline float ModulationGenerator::phaseIncrementFor (float rateValue) noexcept
{
    if (! ExactFloat::sameBits (rateValue, rateSetting))
    {
        phaseIncrement = rateValue / sampleRate;
        rateSetting = rateValue;
    }

    return phaseIncrement;
}

// True when none of the five ramps is still gliding; the block fills use this to choose
// HeldSettings and fillSideBySide uses it to choose which generators may share lanes.
bool ModulationGenerator::rampsHeld() const noexcept
{
    return ! (rate.isSmoothing() || drift.isSmoothing() || smoothing.isSmoothing() || depth.isSmoothing() || offset.isSmoothing());
}

template <typename State>
inline float ModulationGenerator::smoothRandom (State& s, float p, float amplitude) noexcept
{
    // q is the fractional part of p + 0.5: p = 0.7 gives q = 0.2, so the two grains run half a
    // period apart and one is always near its middle while the other is near its ends.
    float q = (p + 0.5f) - std::trunc (p + 0.5f);
    if (q < 0.0f)
        q += 1.0f;

    // A grain gets a new level only when its phase enters the first half after a value in the
    // second half; grain A draws before grain B, the order the lane path keeps. After reset both
    // flags are 0, so p = 0 draws both (q = 0.5).
    if (s.grainAFirstHalf == 0.0f && p <= 0.5f)
        s.grainLevelA = amplitude * nextRandomSigned();
    if (s.grainBFirstHalf == 0.0f && q <= 0.5f)
        s.grainLevelB = amplitude * nextRandomSigned();

    s.grainAFirstHalf = p <= 0.5f ? 1.0f : 0.0f;
    s.grainBFirstHalf = q <= 0.5f ? 1.0f : 0.0f;

    const float wA = windowAt (p);
    const float wB = windowAt (q);
    // Each grain is its window times a line from −1 to +1 times its level; the zero window ends
    // let a level change at a grain's boundary without a jump in the sum.
    return 0.5f * (wA * (2.0f * p - 1.0f) * s.grainLevelA + wB * (2.0f * q - 1.0f) * s.grainLevelB);
}

template <int waveform, typename State>
inline float ModulationGenerator::shapeAt (State& s, float p, float prev) noexcept
{
    if constexpr (waveform == 1)
    {
        // The quarter-period shift makes the shape start from the peak of the table's period when
        // p = 0.
        return 0.5f + 0.5f * sine (p + 0.25f);
    }
    else if constexpr (waveform == 2)
    {
        return p;
    }
    else if constexpr (waveform == 3)
    {
        return 1.0f - p;
    }
    else if constexpr (waveform == 4)
    {
        // Folds twice the fraction of p: p = 0.25 gives 0.5, p = 0.5 peaks at 1, p = 0.75 falls
        // back to 0.5.
        const float m = 2.0f * (p - std::trunc (p));
        return m <= 1.0f ? m : 2.0f - m;
    }
    else if constexpr (waveform == 5)
    {
        // 0 for the first half of the period and 1 for the second, with p = 0.5 still giving 0.
        return p > 0.5f ? 1.0f : 0.0f;
    }
    else if constexpr (waveform == 6)
    {
        // A phase smaller than the previous one means the phase wrapped, so a new value is held
        // for the whole next period.
        if (p < prev)
            s.heldValue = nextRandomSigned();
        return 0.5f + 0.5f * s.heldValue;
    }
    else if constexpr (waveform == 7)
    {
        if (p < prev)
            s.heldValue = nextRandomSigned();
        return s.heldValue > 0.0f ? 1.0f : 0.0f;
    }
    else if constexpr (waveform == 8)
    {
        // The grain sum is scaled by a fixed factor and used as a position on the sine table, and
        // the result is mapped the same way as waveform 1.
        const float v = smoothRandom (s, p, 4.0f) * 0.36605635f;
        return 0.5f + 0.5f * sine (v);
    }
    else if constexpr (waveform == 9)
    {
        // A new glide target is drawn only when the phase is below both the last glide phase and
        // the previous phase, so a repeated or stalled phase does not start a new glide.
        if (p < s.lastGlidePhase && p < prev)
        {
            s.glideFrom = s.glideTo;
            s.glideTo = std::abs (nextRandomSigned());
        }
        s.lastGlidePhase = p;
        const float h = 0.5f * sine (0.5f * p - 0.25f);
        // The two weights are 0.5 − h and 0.5 + h, which always add up to 1, so the output moves
        // from glideFrom to glideTo.
        return (0.5f - h) * s.glideFrom + (0.5f + h) * s.glideTo;
    }
    else
    {
        // Waveform 0 gives a shape of 0, so only the offset, the drift walk and the negative half
        // of the depth swing are left.
        return 0.0f;
    }
}

template <int waveform, typename State, typename Settings>
inline float ModulationGenerator::valueAt (State& s, Settings& settings, float p, float prev) noexcept
{
    // Random numbers are drawn by the shape first, then by the drift walk.
    const float shape = shapeAt<waveform> (s, p, prev);

    // A random walk to a new point every 100th of a second (per-sample calls).
    const float step = driftStep;
    // driftFraction grows by the same step as driftPhase and is capped at 1, so the walk moves
    // linearly from driftFrom to driftTo over one drift period.
    s.driftPhase += step;
    if (s.driftPhase >= 1.0f)
    {
        s.driftPhase -= 1.0f;
        // The old target becomes the new start before the draw, so the walk carries on from where
        // it stood.
        s.driftFrom = s.driftTo;
        s.driftTo = nextRandomSigned();
        s.driftFraction = 0.0f;
    }
    else
    {
        s.driftFraction = std::min (s.driftFraction + step, 1.0f);
    }
    const float walk = s.driftFrom + s.driftFraction * (s.driftTo - s.driftFrom);

    const float driftAmount = settings.nextDrift();
    const float depthAmount = settings.nextDepth();
    const float offsetAmount = settings.nextOffset();
    // With drift 0 and offset 0, depth 50 maps shape 0 to −0.5 and shape 1 to +0.5; offset 20
    // shifts both by 0.2.
    float out = offsetAmount * 0.01f
              + depthAmount * 0.01f * (walk * driftAmount * 0.006666667f - 1.0f + 2.0f * shape);

    const float smoothingAmount = settings.nextSmoothing();
    if (smoothingAmount > 0.0f)
        out = out + settings.smoothingCoefficientFor (smoothingAmount) * (s.previousOutput - out);

    // Stored even without smoothing, so switching smoothing on carries on from the last output
    // instead of from an old value.
    s.previousOutput = out;
    return out;
}

template <typename State, typename Settings>
inline void ModulationGenerator::advancePhase (State& s, Settings& settings) noexcept
{
    // Kept for the wrap tests of waveforms 6, 7 and 9, which compare the next phase with this one.
    s.previousPhase = s.phase;
    s.phase += settings.nextPhaseIncrement();
    // One subtraction keeps the phase in [0, 1) as long as each increment is in [0, 1).
    if (s.phase >= 1.0f)
        s.phase -= 1.0f;
}

template <int waveform>
inline float ModulationGenerator::nextValue (float phaseArgument) noexcept
{
    RampedSettings settings { *this };

    // A phase from 0 to 1 is used as given and leaves the own phase and the ramps' rate untouched;
    // any other value, such as −1, reads the own phase and advances it.
    if (phaseArgument >= 0.0f && phaseArgument <= 1.0f)
    {
        const float out = valueAt<waveform> (*this, settings, phaseArgument, previousExternalPhase);
        // Kept apart from previousPhase so wrap detection of given phases is not mixed with the
        // own phase.
        previousExternalPhase = phaseArgument;
        return out;
    }

    const float out = valueAt<waveform> (*this, settings, phase, previousPhase);
    advancePhase (*this, settings);
    return out;
}

template <int waveform, typename Settings>
inline void ModulationGenerator::fillOnOwnPhase (Settings& settings, float* __restrict destination, int numValues) noexcept
{
    // The Settings type is fixed for the whole block, so the held path never advances the ramps;
    // they are settled anyway.
    auto s = Values::of (*this);

    for (int i = 0; i < numValues; ++i)
    {
        destination[i] = valueAt<waveform> (s, settings, s.phase, s.previousPhase);
        advancePhase (s, settings);
    }

    s.writeTo (*this);
}

template <int waveform>
void ModulationGenerator::fillOnOwnPhase (float* __restrict destination, int numValues) noexcept
{
    // Checked once per block: a setter called during the block takes effect in the next one.
    if (rampsHeld())
    {
        auto settings = HeldSettings::of (*this);
        fillOnOwnPhase<waveform> (settings, destination, numValues);
    }
    else
    {
        RampedSettings settings { *this };
        fillOnOwnPhase<waveform> (settings, destination, numValues);
    }
}

//==============================================================================
// Up to four generators in the lanes of SSE2 registers. Each lane does the
// operations of valueAt and advancePhase for its generator, in their order,
// so that its values are those of the generator alone; the floor and
// truncation of the table lookups are formed so that they give the very
// indices the scalar ones give. The rare steps that draw a random number are
// taken lane by lane, in each generator's own order (shape first, then drift).
namespace
{
    struct LaneValues
    {
        alignas (16) float v[4];

        static LaneValues of (__m128 x) noexcept { LaneValues l; _mm_store_ps (l.v, x); return l; }
        __m128 load() const noexcept { return _mm_load_ps (v); }
    };

    inline __m128 select (__m128 mask, __m128 ifTrue, __m128 ifFalse) noexcept
    {
        return _mm_or_ps (_mm_and_ps (mask, ifTrue), _mm_andnot_ps (mask, ifFalse));
    }

    inline int anyLane (__m128 mask, int active) noexcept { return _mm_movemask_ps (mask) & active; }

    // The whole part towards zero (std::trunc) where it differs from x, that
    // is below 2^23 in magnitude; x elsewhere (NaN and infinities included).
    // A truncation to zero gives +0 where std::trunc keeps the sign; the
    // callers only use it in ways where that makes no difference.
    inline __m128 truncate (__m128 x) noexcept
    {
        const __m128 magnitude = _mm_and_ps (x, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
        const __m128 small = _mm_cmplt_ps (magnitude, _mm_set1_ps (8388608.0f));
        return select (small, _mm_cvtepi32_ps (_mm_cvttps_epi32 (x)), x);
    }

    // ModulationGenerator::sineIndex of each lane.
    inline __m128i sineIndices (__m128 x) noexcept
    {
        const __m128 whole = truncate (x);
        const __m128 below = _mm_and_ps (_mm_cmpgt_ps (whole, x), _mm_set1_ps (1.0f));
        const __m128 fraction = _mm_sub_ps (x, _mm_sub_ps (whole, below));
        const __m128 position = _mm_mul_ps (fraction, _mm_set1_ps ((float) ModulationGenerator::tableSize));
        const __m128 inRange = _mm_and_ps (_mm_cmpge_ps (position, _mm_setzero_ps()),
                                           _mm_cmplt_ps (position, _mm_set1_ps ((float) (2 * ModulationGenerator::tableSize))));
        const __m128i index = _mm_and_si128 (_mm_cvttps_epi32 (position), _mm_castps_si128 (inRange));
        return _mm_and_si128 (index, _mm_set1_epi32 (ModulationGenerator::tableSize - 1));
    }

    // ModulationGenerator::windowAt's index of each lane.
    inline __m128i windowIndices (__m128 position) noexcept
    {
        constexpr int last = ModulationGenerator::tableSize - 1;
        const __m128 x = _mm_mul_ps (position, _mm_set1_ps ((float) last));
        const __m128i whole = _mm_cvttps_epi32 (x);
        const __m128 roundsUp = _mm_cmpge_ps (_mm_sub_ps (x, _mm_cvtepi32_ps (whole)), _mm_set1_ps (0.5f));
        const __m128i rounded = _mm_sub_epi32 (whole, _mm_castps_si128 (roundsUp));
        const __m128i atEnd = _mm_castps_si128 (_mm_cmpge_ps (x, _mm_set1_ps ((float) last - 0.5f)));
        const __m128i positive = _mm_castps_si128 (_mm_cmpgt_ps (x, _mm_setzero_ps()));
        const __m128i index = _mm_or_si128 (_mm_and_si128 (atEnd, _mm_set1_epi32 (last)), _mm_andnot_si128 (atEnd, rounded));
        return _mm_and_si128 (index, positive);
    }

    inline __m128 gather (const float* const (&tables)[4], __m128i indices) noexcept
    {
        alignas (16) int i[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (i), indices);
        return _mm_setr_ps (tables[0][i[0]], tables[1][i[1]], tables[2][i[2]], tables[3][i[3]]);
    }
}

template <int waveform>
void ModulationGenerator::fillInLanes (ModulationGenerator* const* generators, float* const* destinations, int count, int numValues) noexcept
{
    // Only these three waveforms have lane versions of their shape; fillSideBySide only calls this
    // for them.
    static_assert (waveform == 1 || waveform == 7 || waveform == 8, "lanes run waveforms 1, 7 and 8");

    // Unused lanes repeat the first generator's values; they are never drawn
    // for, stored or written back.
    ModulationGenerator* g[4];
    Values s[4];
    HeldSettings h[4];
    const float* sines[4];
    const float* windows[4];
    // One bit per used lane, for example 0b0111 for three generators; it masks the movemask
    // results so unused lanes never trigger a draw.
    const int active = (1 << count) - 1;

    for (int k = 0; k < 4; ++k)
    {
        // Lanes past count copy the first generator so every lane holds defined numbers; their
        // results are dropped and the first generator is drawn for only through its own lane.
        g[k] = generators[k < count ? k : 0];
        s[k] = Values::of (*g[k]);
        // The lane path uses fixed settings for the whole block, so every generator passed in must
        // have its ramps held, as fillSideBySide checks.
        h[k] = HeldSettings::of (*g[k]);
        sines[k] = g[k]->sineTable.data();
        windows[k] = g[k]->window;
    }

    const auto lanes = [&] (auto member) { return _mm_setr_ps (member (0), member (1), member (2), member (3)); };
    __m128 heldValue = lanes ([&] (int k) { return s[k].heldValue; });
    __m128 grainLevelA = lanes ([&] (int k) { return s[k].grainLevelA; });
    __m128 grainLevelB = lanes ([&] (int k) { return s[k].grainLevelB; });
    __m128 grainAFirstHalf = lanes ([&] (int k) { return s[k].grainAFirstHalf; });
    __m128 grainBFirstHalf = lanes ([&] (int k) { return s[k].grainBFirstHalf; });
    __m128 driftPhase = lanes ([&] (int k) { return s[k].driftPhase; });
    __m128 driftFrom = lanes ([&] (int k) { return s[k].driftFrom; });
    __m128 driftTo = lanes ([&] (int k) { return s[k].driftTo; });
    __m128 driftFraction = lanes ([&] (int k) { return s[k].driftFraction; });
    __m128 previousOutput = lanes ([&] (int k) { return s[k].previousOutput; });
    __m128 phase = lanes ([&] (int k) { return s[k].phase; });
    __m128 previousPhase = lanes ([&] (int k) { return s[k].previousPhase; });

    // Taken per generator, since generators prepared at different sample rates have different
    // drift steps.
    const __m128 driftStep = lanes ([&] (int k) { return g[k]->driftStep; });
    const __m128 driftAmount = lanes ([&] (int k) { return h[k].driftAmount; });
    const __m128 depthAmount = lanes ([&] (int k) { return h[k].depthAmount; });
    const __m128 offsetAmount = lanes ([&] (int k) { return h[k].offsetAmount; });
    // A lane mask, not a value: all bits set where smoothing is positive, used to pick the
    // smoothed or raw output per lane.
    const __m128 smoothed = _mm_cmpgt_ps (lanes ([&] (int k) { return h[k].smoothingAmount; }), _mm_setzero_ps());
    const __m128 coefficient = lanes ([&] (int k) { return h[k].coefficient; });
    const __m128 increment = lanes ([&] (int k) { return h[k].increment; });

    const __m128 zero = _mm_setzero_ps(), half = _mm_set1_ps (0.5f), one = _mm_set1_ps (1.0f), two = _mm_set1_ps (2.0f);

    for (int i = 0; i < numValues; ++i)
    {
        const __m128 p = phase;
        __m128 shape;

        if constexpr (waveform == 1)
        {
            shape = _mm_add_ps (half, _mm_mul_ps (half, gather (sines, sineIndices (_mm_add_ps (p, _mm_set1_ps (0.25f))))));
        }
        else if constexpr (waveform == 7)
        {
            const __m128 wrapped = _mm_cmplt_ps (p, previousPhase);

            // Draws run in lane order from each generator's own source, so interleaving the
            // generators does not change any generator's sequence.
            if (const int draws = anyLane (wrapped, active))
            {
                auto held = LaneValues::of (heldValue);
                for (int k = 0; k < count; ++k)
                    if (draws & (1 << k))
                        held.v[k] = g[k]->nextRandomSigned();
                heldValue = held.load();
            }

            // The all-ones mask ANDed with 1.0 gives exactly 1.0 where heldValue is positive and
            // 0.0 elsewhere, as the scalar waveform 7 does.
            shape = _mm_and_ps (_mm_cmpgt_ps (heldValue, zero), one);
        }
        else
        {
            const __m128 shifted = _mm_add_ps (p, half);
            __m128 q = _mm_sub_ps (shifted, truncate (shifted));
            // Mirrors the scalar fix-up for a negative fractional part, so p and q give the same q
            // in both paths.
            q = select (_mm_cmplt_ps (q, zero), _mm_add_ps (q, one), q);

            const __m128 pFirstHalf = _mm_cmple_ps (p, half), qFirstHalf = _mm_cmple_ps (q, half);
            // Same rule as smoothRandom: a lane draws a new level only when its flag is 0 and its
            // phase is in the first half.
            const __m128 newA = _mm_and_ps (_mm_cmpeq_ps (grainAFirstHalf, zero), pFirstHalf);
            const __m128 newB = _mm_and_ps (_mm_cmpeq_ps (grainBFirstHalf, zero), qFirstHalf);

            if (const int draws = anyLane (_mm_or_ps (newA, newB), active))
            {
                auto levelA = LaneValues::of (grainLevelA), levelB = LaneValues::of (grainLevelB);
                const int drawA = _mm_movemask_ps (newA), drawB = _mm_movemask_ps (newB);

                for (int k = 0; k < count; ++k)
                {
                    if (! (draws & (1 << k)))
                        continue;
                    // Within a lane, A is drawn before B, matching smoothRandom, so both paths
                    // consume the random numbers in the same order.
                    if (drawA & (1 << k))
                        levelA.v[k] = 4.0f * g[k]->nextRandomSigned();
                    if (drawB & (1 << k))
                        levelB.v[k] = 4.0f * g[k]->nextRandomSigned();
                }

                grainLevelA = levelA.load();
                grainLevelB = levelB.load();
            }

            // The flags are stored as 1.0 or 0.0, the same values the scalar code writes, so a
            // later scalar fill reads them correctly.
            grainAFirstHalf = _mm_and_ps (pFirstHalf, one);
            grainBFirstHalf = _mm_and_ps (qFirstHalf, one);

            const __m128 wA = gather (windows, windowIndices (p));
            const __m128 wB = gather (windows, windowIndices (q));
            const __m128 grainA = _mm_mul_ps (_mm_mul_ps (wA, _mm_sub_ps (_mm_mul_ps (two, p), one)), grainLevelA);
            const __m128 grainB = _mm_mul_ps (_mm_mul_ps (wB, _mm_sub_ps (_mm_mul_ps (two, q), one)), grainLevelB);
            const __m128 v = _mm_mul_ps (_mm_mul_ps (half, _mm_add_ps (grainA, grainB)), _mm_set1_ps (0.36605635f));
            shape = _mm_add_ps (half, _mm_mul_ps (half, gather (sines, sineIndices (v))));
        }

        // The drift walk.
        driftPhase = _mm_add_ps (driftPhase, driftStep);
        // The wrap test uses the already stepped phase, as the scalar walk does after its
        // addition.
        const __m128 walked = _mm_cmpge_ps (driftPhase, one);
        const __m128 glided = _mm_min_ps (one, _mm_add_ps (driftFraction, driftStep));

        if (const int draws = anyLane (walked, active))
        {
            auto to = LaneValues::of (driftTo);
            // driftFrom takes the old target before driftTo is replaced; swapping these two
            // selects would make the walk start from the new target.
            driftFrom = select (walked, driftTo, driftFrom);
            for (int k = 0; k < count; ++k)
                if (draws & (1 << k))
                    to.v[k] = g[k]->nextRandomSigned();
            driftTo = select (walked, to.load(), driftTo);
        }

        driftPhase = select (walked, _mm_sub_ps (driftPhase, one), driftPhase);
        // Lanes that wrapped restart the glide at 0 and the others take the capped sum, matching
        // the two branches of the scalar walk.
        driftFraction = select (walked, zero, glided);
        const __m128 walk = _mm_add_ps (driftFrom, _mm_mul_ps (driftFraction, _mm_sub_ps (driftTo, driftFrom)));

        // Scaling and smoothing.
        const __m128 swing = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (_mm_mul_ps (walk, driftAmount), _mm_set1_ps (0.006666667f)), one),
                                         _mm_mul_ps (two, shape));
        __m128 out = _mm_add_ps (_mm_mul_ps (offsetAmount, _mm_set1_ps (0.01f)),
                                 _mm_mul_ps (_mm_mul_ps (depthAmount, _mm_set1_ps (0.01f)), swing));
        // The lane path computes the smoothing in every lane and keeps it only where the mask is
        // set, so lanes without smoothing keep the raw value, as in valueAt.
        out = select (smoothed, _mm_add_ps (out, _mm_mul_ps (coefficient, _mm_sub_ps (previousOutput, out))), out);
        previousOutput = out;

        const auto values = LaneValues::of (out);
        // Only the used lanes are written, so a destination pointer past count is never touched.
        for (int k = 0; k < count; ++k)
            destinations[k][i] = values.v[k];

        // The phase.
        previousPhase = phase;
        phase = _mm_add_ps (phase, increment);
        // The same single wrap as advancePhase, applied per lane.
        phase = select (_mm_cmpge_ps (phase, one), _mm_sub_ps (phase, one), phase);
    }

    // Writes one register back into the per-generator copies through a member pointer; only the
    // used lanes are copied, so the duplicated first generator is never overwritten by a spare
    // lane.
    const auto store = [&] (__m128 v, float Values::*member)
    {
        const auto l = LaneValues::of (v);
        for (int k = 0; k < count; ++k)
            s[k].*member = l.v[k];
    };

    store (heldValue, &Values::heldValue);
    store (grainLevelA, &Values::grainLevelA);
    store (grainLevelB, &Values::grainLevelB);
    store (grainAFirstHalf, &Values::grainAFirstHalf);
    store (grainBFirstHalf, &Values::grainBFirstHalf);
    store (driftPhase, &Values::driftPhase);
    store (driftFrom, &Values::driftFrom);
    store (driftTo, &Values::driftTo);
    store (driftFraction, &Values::driftFraction);
    store (previousOutput, &Values::previousOutput);
    store (phase, &Values::phase);
    store (previousPhase, &Values::previousPhase);

    // Each generator's own members get its final state, so its next call continues exactly where
    // this block left off.
    for (int k = 0; k < count; ++k)
        s[k].writeTo (*g[k]);
}

template <int waveform>
void ModulationGenerator::fillSideBySide (ModulationGenerator* const* generators, float* const* destinations,
                                          int numGenerators, int numValues) noexcept
{
    // Generators whose ramps move fill on their own; the others go side by
    // side in vector lanes where the waveform allows (the waveforms the
    // modes fill in groups), else on their own too.
    ModulationGenerator* held[8];
    float* heldDestinations[8];
    int numHeld = 0;

    for (int g = 0; g < numGenerators; ++g)
    {
        // At most 8 generators are collected for lanes; any beyond that fill on their own even if
        // their ramps are held.
        if (numHeld < 8 && generators[g]->rampsHeld())
        {
            held[numHeld] = generators[g];
            heldDestinations[numHeld++] = destinations[g];
        }
        else
        {
            generators[g]->fillOnOwnPhase<waveform> (destinations[g], numValues);
        }
    }

    int g = 0;

    if constexpr (waveform == 1 || waveform == 7 || waveform == 8)
    {
        // Groups of four go into lanes while at least two generators remain: 5 held generators
        // give one lane group of 4 and one scalar fill; 6 give groups of 4 and 2.
        for (; numHeld - g >= 2; g += 4)
            fillInLanes<waveform> (held + g, heldDestinations + g, std::min (4, numHeld - g), numValues);
    }

    // A single leftover generator, or any held generator of another waveform, is filled on its
    // own.
    for (; g < numHeld; ++g)
        held[g]->fillOnOwnPhase<waveform> (heldDestinations[g], numValues);
}

template <int waveform>
void ModulationGenerator::fillWithDepths (const float* __restrict depths, float* __restrict destination, int numValues) noexcept
{
    // Needed because the held path reads depths[numValues − 1] at its end.
    if (numValues <= 0)
        return;

    // The depth set at once before each value is that value's depth; the
    // other settings must stand still for the held path.
    if (! rampsHeld())
    {
        // Each depth is set with a jump, so the depth ramp never glides and only the other moving
        // ramps advance per value through nextValue.
        for (int i = 0; i < numValues; ++i)
        {
            setDepth (depths[i], true);
            destination[i] = nextValue<waveform> (-1.0f);
        }
        return;
    }

    auto settings = HeldSettings::of (*this);
    auto s = Values::of (*this);

    for (int i = 0; i < numValues; ++i)
    {
        // Clamped the same way as nextDepth, so both paths scale by the same depth for the same
        // input.
        settings.depthAmount = juce::jlimit (0.0f, 100.0f, depths[i]);
        destination[i] = valueAt<waveform> (s, settings, s.phase, s.previousPhase);
        advancePhase (s, settings);
    }

    s.writeTo (*this);
    // Leaves the depth ramp at the last depth used, so the next fill or value continues from it
    // rather than from the depth before the block.
    setDepth (depths[numValues - 1], true);
}

template <int waveform, typename Settings>
inline void ModulationGenerator::fillAtPhases (Settings& settings, const float* __restrict phases,
                                               float* __restrict destination, int numValues) noexcept
{
    auto s = Values::of (*this);
    // Held in a local for the block and written back at its end, like the rest of the state.
    float previousExternal = previousExternalPhase;

    for (int i = 0; i < numValues; ++i)
    {
        const float p = phases[i];

        // The same choice as nextValue, made per value: given phases from 0 to 1 leave the own
        // phase where it is, other values read and advance it.
        if (p >= 0.0f && p <= 1.0f)
        {
            destination[i] = valueAt<waveform> (s, settings, p, previousExternal);
            previousExternal = p;
        }
        else
        {
            destination[i] = valueAt<waveform> (s, settings, s.phase, s.previousPhase);
            advancePhase (s, settings);
        }
    }

    s.writeTo (*this);
    previousExternalPhase = previousExternal;
}

template <int waveform>
void ModulationGenerator::fillAtPhases (const float* __restrict phases, float* __restrict destination, int numValues) noexcept
{
    if (rampsHeld())
    {
        auto settings = HeldSettings::of (*this);
        fillAtPhases<waveform> (settings, phases, destination, numValues);
    }
    else
    {
        RampedSettings settings { *this };
        fillAtPhases<waveform> (settings, phases, destination, numValues);
    }
}

namespace
{
// Calls f with the waveform number as a compile-time constant: numbers
// outside 1 to 9 become 0, the waveform that yields no shape.
template <typename Function>
decltype (auto) withWaveform (int waveform, Function&& f)
{
    // Each case makes a separate template instance, so the waveform branches inside valueAt are
    // chosen at compile time and the loops carry no per-value switch.
    switch (waveform)
    {
        case 1: return f (std::integral_constant<int, 1>());
        case 2: return f (std::integral_constant<int, 2>());
        case 3: return f (std::integral_constant<int, 3>());
        case 4: return f (std::integral_constant<int, 4>());
        case 5: return f (std::integral_constant<int, 5>());
        case 6: return f (std::integral_constant<int, 6>());
        case 7: return f (std::integral_constant<int, 7>());
        case 8: return f (std::integral_constant<int, 8>());
        case 9: return f (std::integral_constant<int, 9>());
        default: return f (std::integral_constant<int, 0>());
    }
}
} // namespace

float ModulationGenerator::getNextValue (int waveform, float phaseArgument) noexcept
{
    return withWaveform (waveform, [&] (auto w) { return nextValue<decltype (w)::value> (phaseArgument); });
}

void ModulationGenerator::fillNextValues (int waveform, float* destination, int numValues) noexcept
{
    withWaveform (waveform, [&] (auto w) { fillOnOwnPhase<decltype (w)::value> (destination, numValues); });
}

void ModulationGenerator::fillNextValues (int waveform, ModulationGenerator* const* generators, float* const* destinations,
                                          int numGenerators, int numValues) noexcept
{
    withWaveform (waveform, [&] (auto w) { fillSideBySide<decltype (w)::value> (generators, destinations, numGenerators, numValues); });
}

void ModulationGenerator::fillNextValuesWithDepths (int waveform, const float* depths, float* destination, int numValues) noexcept
{
    withWaveform (waveform, [&] (auto w) { fillWithDepths<decltype (w)::value> (depths, destination, numValues); });
}

void ModulationGenerator::fillNextValuesAtPhases (int waveform, const float* phases, float* destination, int numValues) noexcept
{
    withWaveform (waveform, [&] (auto w) { fillAtPhases<decltype (w)::value> (phases, destination, numValues); });
}






// Uses the generator's own grain state and random source, so calls here and in waveform 8 share
// grain levels and advance the same sequence.
float ModulationGenerator::getSmoothRandom (float p, float amplitude) noexcept
{
    return smoothRandom (*this, p, amplitude);
}

void ModulationGenerator::setRamp (LinearRamp& ramp, float value, bool jump) noexcept
{
    // A jump sets the value at once and settles the ramp; otherwise the ramp glides over the 0.05
    // s set in prepare and rampsHeld is false until it arrives.
    if (jump)
        ramp.setCurrentAndTargetValue (value);
    else
        ramp.setTargetValue (value);
}

void ModulationGenerator::setRate (float value, bool jump) noexcept
{
    // The rate is not clamped; phaseIncrementFor divides it by the sample rate as it is.
    setRamp (rate, value, jump);
}

void ModulationGenerator::setDrift (float value, bool jump) noexcept
{
    setRamp (drift, juce::jlimit (0.0f, 100.0f, value), jump);
}

void ModulationGenerator::setSmoothing (float value, bool jump) noexcept
{
    setRamp (smoothing, juce::jlimit (0.0f, 100.0f, value), jump);
}

void ModulationGenerator::setDepth (float value, bool jump) noexcept
{
    setRamp (depth, juce::jlimit (0.0f, 100.0f, value), jump);
}

void ModulationGenerator::setOffset (float value, bool jump) noexcept
{
    // Offset alone may be negative, from −100 to 100, so after the 0.01 factor it shifts the
    // output by up to ±1.
    setRamp (offset, juce::jlimit (-100.0f, 100.0f, value), jump);
}
