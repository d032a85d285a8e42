#pragma once

#include "LinearRamp.h"
#include <juce_core/juce_core.h>
#include <limits>
#include <vector>

/** A low-frequency control source: one of nine waveforms, read at its own
    free-running phase or at a phase the caller supplies, plus a slow random
    drift, scaled by a depth, moved by an offset and optionally smoothed. With
    depth 100, offset 0 and no drift the value sweeps -1 to +1.

    Waveforms: 1 cosine, 2 rising ramp, 3 falling ramp, 4 triangle, 5 square,
    6 sample and hold, 7 random square, 8 smooth random, 9 random glide.
*/
class ModulationGenerator
{
public:
    /** Builds the tables; the random source is seeded from run-time sources. */
    ModulationGenerator();

    /** Sets the sample rate and the ramp lengths, then resets. blockSize is not used. */
    void prepare (int newSampleRate, int blockSize);

    /** Restarts the phase at 0, draws new random start values and ends every ramp. */
    void reset();

    /** Returns the next value of a waveform. A phase in [0, 1] is used as it
        is; any other value (callers pass -1) reads the internal phase, which
        then advances by rate / sampleRate. */
    float getNextValue (int waveform, float phaseArgument) noexcept;

    /** Fills numValues values of a waveform on the internal phase: the values
        of as many calls of getNextValue (waveform, -1). */
    void fillNextValues (int waveform, float* destination, int numValues) noexcept;

    /** fillNextValues for several generators: generator g fills destinations[g].
        Each generator draws from its own random source, so the values are
        those of filling them one after the other; run side by side, their
        work overlaps. */
    static void fillNextValues (int waveform, ModulationGenerator* const* generators, float* const* destinations,
                                int numGenerators, int numValues) noexcept;

    /** Fills numValues values of a waveform on the internal phase with the
        depth given per value: the values of as many calls of
        setDepth (depths[i], true) and getNextValue (waveform, -1). */
    void fillNextValuesWithDepths (int waveform, const float* depths, float* destination, int numValues) noexcept;

    /** Fills numValues values of a waveform read at the given phases: the
        values of as many calls of getNextValue (waveform, phases[i]). */
    void fillNextValuesAtPhases (int waveform, const float* phases, float* destination, int numValues) noexcept;

    /** The pair of windowed random grains behind the smooth random waveform. */
    float getSmoothRandom (float p, float amplitude) noexcept;

    /** Sets the rate of the internal phase in Hz (per call), at once or by a 50 ms ramp. */
    void setRate (float value, bool jump) noexcept;
    /** Sets the random drift, 0 to 100. */
    void setDrift (float value, bool jump) noexcept;
    /** Sets the output smoothing, 0 to 100 (time constant value x 2 ms). */
    void setSmoothing (float value, bool jump) noexcept;
    /** Sets the depth in percent, 0 to 100. */
    void setDepth (float value, bool jump) noexcept;
    /** Sets the offset in percent of full scale, -100 to 100. */
    void setOffset (float value, bool jump) noexcept;

    /** Reseeds the random source, to make a run reproducible. */
    void setRandomSeed (juce::int64 seed) noexcept { random.setSeed (seed); }

    /** The internal phase, 0 <= phase < 1 for rates between 0 and the sample rate. */
    float getPhase() const noexcept { return phase; }

    /** The position in the sine table of x periods: frac (x) x 8192, wrapped into the table. */
    static int sineIndex (float x) noexcept;

    static constexpr int tableSize = 8192;

private:
    struct Values;
    struct RampedSettings;
    struct HeldSettings;

    template <int waveform> float nextValue (float phaseArgument) noexcept;
    template <int waveform> void fillOnOwnPhase (float* __restrict destination, int numValues) noexcept;
    template <int waveform, typename Settings>
    void fillOnOwnPhase (Settings& settings, float* __restrict destination, int numValues) noexcept;
    template <int waveform>
    static void fillSideBySide (ModulationGenerator* const* generators, float* const* destinations,
                                int numGenerators, int numValues) noexcept;
    template <int waveform>
    static void fillInLanes (ModulationGenerator* const* generators, float* const* destinations, int count, int numValues) noexcept;
    template <int waveform> void fillWithDepths (const float* __restrict depths, float* __restrict destination, int numValues) noexcept;
    template <int waveform> void fillAtPhases (const float* __restrict phases, float* __restrict destination, int numValues) noexcept;
    template <int waveform, typename Settings>
    void fillAtPhases (Settings& settings, const float* __restrict phases, float* __restrict destination, int numValues) noexcept;
    template <int waveform, typename State, typename Settings>
    float valueAt (State& s, Settings& settings, float p, float prev) noexcept;
    template <int waveform, typename State> float shapeAt (State& s, float p, float prev) noexcept;
    template <typename State, typename Settings> void advancePhase (State& s, Settings& settings) noexcept;
    template <typename State> float smoothRandom (State& s, float p, float amplitude) noexcept;
    float smoothingCoefficientFor (float amount) noexcept;
    float phaseIncrementFor (float rateValue) noexcept;
    bool rampsHeld() const noexcept;
    float windowAt (float position) const noexcept;

    static void setRamp (LinearRamp& ramp, float value, bool jump) noexcept;
    float nextRandomSigned() noexcept { return 2.0f * random.nextFloat() - 1.0f; }
    float sine (float periods) const noexcept { return sineTable[(size_t) sineIndex (periods)]; }

    float heldValue = 0.0f;
    float lastGlidePhase = 0.0f;
    float glideFrom = 0.0f;
    float glideTo = 0.0f;
    float grainLevelA = 0.0f;
    float grainLevelB = 0.0f;
    float grainAFirstHalf = 0.0f;
    float grainBFirstHalf = 0.0f;
    float driftPhase = 0.0f;
    float driftFrom = 0.0f;
    float driftTo = 0.0f;
    float driftFraction = 0.0f;
    float previousOutput = 0.0f;
    float sampleRate = 44100.0f;
    float phase = 0.0f;
    float previousPhase = 0.0f;
    float previousExternalPhase = 0.0f;
    LinearRamp rate { 1.0f };
    LinearRamp drift { 0.0f };
    LinearRamp smoothing { 0.0f };
    LinearRamp depth { 100.0f };
    LinearRamp offset { 0.0f };
    float window[tableSize];
    std::vector<float> sineTable;
    juce::Random random;

    // Values worked out once for the sample rate, or for the setting they were
    // last worked out for (a NaN setting forces the next computation).
    float driftStep = 100.0f / 44100.0f;
    float smoothingSetting = std::numeric_limits<float>::quiet_NaN();
    float smoothingCoefficient = 0.0f;
    float rateSetting = std::numeric_limits<float>::quiet_NaN();
    float phaseIncrement = std::numeric_limits<float>::quiet_NaN(); // rateSetting / sampleRate
};
