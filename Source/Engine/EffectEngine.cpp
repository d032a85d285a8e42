/*
 * Hosts the five character modes behind one interface and adds shared processing after them. Each
 * block runs the current mode's engine and mixes that mode's noise recording, either before the
 * crossfade or after the cut filters. It then applies any mode crossfade and runs a smoothed high
 * cut (a Butterworth low-pass plus a peak) and a two-section low cut. entryOf ties each mode to
 * its engine, bake curve, noise recording and noise gain. prepare, a full reset, setRandomSeed and
 * setModulation visit every mode, while setBake and process use only the current one.
 */
#include "Engine/EffectEngine.h"

#include <cmath>

#include "Dsp/DspHelpers.h"

namespace
{
constexpr float lowCutQA = 0.5411961f;
constexpr float lowCutQB = 1.306563f;
constexpr float peakQ = 1.25f;
constexpr float peakGainDecibels = 1.25f;
constexpr float keyGain = 50.118725f; // +34 dB

// An ordered comparison: a value that is not a number never differs.
template <typename T>
bool differs (T a, T b) noexcept
{
    // A NaN frequency therefore never triggers a retune of the peak or of the low cut.
    return a < b || a > b;
}

// The bake curve of every mode but vinyl: the amount passes through as given.
float unchanged (float amount) noexcept
{
    return amount;
}
} // namespace

EffectEngine::ModeEntry EffectEngine::entryOf (Mode m) noexcept
{
    switch (m)
    {
        // Each entry holds the engine, its bake curve, the index of its noise recording and the
        // gain that recording is mixed at.
        case Mode::vinyl:          return { vinylMode, &vinylBakeCurve, 4, vinylNoiseGain };
        case Mode::reelToReel:     return { reelMode, &unchanged, 2, reelNoiseGain };
        case Mode::digitalSampler: return { samplerMode, &unchanged, 1, samplerNoiseGain };
        case Mode::vhs:            return { vhsMode, &unchanged, 3, vhsNoiseGain };
        case Mode::cassette:       return { cassetteMode, &unchanged, 0, cassetteNoiseGain };
    }
    jassertfalse; // a value that is no mode
    // Without assertions the vinyl entry is returned, so a caller always gets an engine.
    return { vinylMode, &vinylBakeCurve, 4, vinylNoiseGain };
}

EffectEngine::EffectEngine()
{
    // prepare limits this stored cut-off to the new rate, so the high cut starts at 20 kHz.
    highCutFilter.setCutoff (20000.0f);
}

EffectEngine::~EffectEngine() = default;

float EffectEngine::limitFrequency (float frequency) const noexcept
{
    return DspHelpers::limitFrequency (frequency, sampleRate);
}

float EffectEngine::getHighCutPeakFrequency() const noexcept { return highCutPeak.getFrequency(); }
double EffectEngine::getLowCutFrequencyA() const noexcept { return lowCutFilterA.getFrequency(); }
double EffectEngine::getLowCutFrequencyB() const noexcept { return lowCutFilterB.getFrequency(); }

void EffectEngine::prepare (int newSampleRate, int blockSize, int numChannels)
{
    sampleRate = (float) newSampleRate;

    for (auto m : declarationOrder)
        entryOf (m).engine.prepare (newSampleRate, blockSize, numChannels);

    // The three cut-off ramps glide over 25 ms, e.g. 1200 steps at 48 kHz.
    const auto steps = (int) std::floor ((double) newSampleRate * (double) 0.025f);
    highCutSmoother.reset (steps);
    lowCutSmoother.reset (steps);
    peakSmoother.reset (steps);

    highCutFilter.prepare (sampleRate, blockSize, numChannels);
    highCutFilter.setCutoff (limitFrequency (highCutFilter.getCutoff()));

    lowCutFilterA.prepare ((double) newSampleRate);
    lowCutFilterB.prepare ((double) newSampleRate);

    highCutPeak.prepare (sampleRate);
    // The peak sits at the limited 20 kHz with a Q of 1.25 and +1.25 dB; retunePeak later changes
    // only its frequency.
    highCutPeak.setParameters (limitFrequency (20000.0f), peakQ, peakGainDecibels);

    noiseBank.prepare (newSampleRate, blockSize, numChannels);

    noiseBuffer.setSize (numChannels, blockSize);
    noiseLevelGain.prepare (newSampleRate);
    keyBuffer.setSize (numChannels, blockSize);

    noiseFollower.prepare ((double) newSampleRate);
    noiseFollower.setAttack (100.0f);
    noiseFollower.setRelease (36.0f);

    keyFilter.prepare (sampleRate);
    keyFilter.setParameters (450.0f, 0.1f, -18.0f);

    noiseHighPass.prepare (sampleRate, numChannels);
    noiseHighPass.setCutoff (410.0f);

    const double lowCut = (double) limitFrequency (lowCutSmoother.getCurrentValue());
    lowCutFilterA.setParameters (lowCut, (double) lowCutQA, 0.0);
    lowCutFilterB.setParameters (lowCut, (double) lowCutQB, 0.0);

    // At least one sample, so that a fade never divides by zero.
    crossfadeLength = std::max (1, (int) (sampleRate * 0.035f));
    fadingOut = fadingIn = false;

    reset (true);
}

// With full false only the noise path, the key filter and the follower are cleared; mode switches
// use this, leaving the other modes' engines and the cut filters untouched. A full reset also
// clears every mode, the cut filters and any fade.
void EffectEngine::reset (bool full)
{
    noiseBank.reset();
    noiseLevelGain.reset();
    noiseBuffer.clear();
    noiseHighPass.reset();
    keyBuffer.clear();
    keyFilter.reset();
    noiseFollower.reset();

    if (! full)
        return;

    for (auto m : declarationOrder)
        entryOf (m).engine.reset();

    highCutFilter.reset();
    highCutSmoother.setCurrentAndTargetValue (highCutSmoother.getTargetValue());
    peakSmoother.setCurrentAndTargetValue (peakSmoother.getTargetValue());
    lowCutFilterA.reset();
    lowCutFilterB.reset();
    highCutPeak.reset();

    crossfadeCounter = 0;
    fadingOut = fadingIn = false;
}

void EffectEngine::setRandomSeed (juce::int64 seed) noexcept
{
    // Each mode uses fewer than 100 consecutive seeds.
    juce::int64 modeSeed = seed;
    // Seed 10, for example, gives the modes 10, 110, 210, 310 and 410 in declaration order.
    for (auto m : declarationOrder)
    {
        entryOf (m).engine.setRandomSeed (modeSeed);
        modeSeed += 100;
    }
}

void EffectEngine::requestMode (int modeIndex)
{
    const auto m = (uint32_t) modeIndex;

    // A request for the current or already pending mode is ignored unless a fade-out is running,
    // where it may still change the target.
    if ((m == mode || m == pendingMode) && ! fadingOut)
        return;

    // P repeats its request every block, so one made during a fade-in is
    // taken up by the first block after it.
    if (fadingIn)
        return;

    // A fade-out starts from zero once; a later request during it only changes pendingMode, so the
    // fade is not restarted.
    if (! fadingOut)
    {
        fadingOut = true;
        crossfadeCounter = 0;
    }

    if (m < (uint32_t) numModes)
        pendingMode = m;
}

void EffectEngine::setMode (int modeIndex)
{
    // Switches at once without a crossfade and cancels any fade; an out-of-range index keeps the
    // current mode but still clears the noise path and the fade.
    const auto m = (uint32_t) modeIndex;

    if (m < (uint32_t) numModes)
    {
        mode = m;
        resetCurrentModeEngine();
    }

    reset (false);
    applyModeNoise();
    pendingMode = mode;
    fadingOut = fadingIn = false;
    crossfadeCounter = 0;
}

void EffectEngine::switchToPendingMode()
{
    // Called by applyCrossfade at the silent end of a fade-out; the incoming engine starts from a
    // reset state.
    mode = pendingMode;
    applyModeNoise();
    reset (false);
    resetCurrentModeEngine();
}

void EffectEngine::resetCurrentModeEngine()
{
    if (hasMode())
        entryOf ((Mode) mode).engine.reset();
}

void EffectEngine::applyModeNoise()
{
    if (hasMode())
    {
        const auto entry = entryOf ((Mode) mode);
        noiseBank.selectSample (entry.recording);
        currentNoiseGain = entry.noiseGain;
    }
}

void EffectEngine::setCutoffs (float highCutHz, float lowCutHz)
{
    highCutSmoother.setTargetValue (highCutHz);
    peakSmoother.setTargetValue (highCutHz);
    lowCutSmoother.setTargetValue (lowCutHz);
}

void EffectEngine::setNoiseMode (int placement)
{
    noiseMode = placement;
}

void EffectEngine::setNoiseLevel (float level)
{
    // The level is shaped by a power of 0.8, e.g. 0.5 becomes about 0.574.
    noiseLevel = std::pow (level, 0.8f);
}

float EffectEngine::vinylBakeCurve (float amount) noexcept
{
    // The amount is clamped to 0..1 and mapped through an S-curve symmetric about 0.5, where both
    // halves meet (6 × 0.5^3.585 ≈ 0.5); 0.25 becomes about 0.042 and 0.75 about 0.958.
    const float v = amount < 0.0f ? 0.0f : (amount > 1.0f ? 1.0f : amount);
    if (v >= 0.5f)
        return 1.0f - 6.0f * std::pow (1.0f - v, 3.585f);
    return 6.0f * std::pow (v, 3.585f);
}

void EffectEngine::setBake (float amount)
{
    if (hasMode())
    {
        const auto entry = entryOf ((Mode) mode);
        // Only the current engine receives the amount, passed through its mode's curve; the others
        // keep the last amount they were given.
        entry.engine.setBake (entry.bakeCurve (amount));
    }
}

void EffectEngine::setModulation (float amount)
{
    // Every engine gets the amount, so it is already current after a mode switch.
    for (auto m : declarationOrder)
        entryOf (m).engine.setModulation (amount);
}

void EffectEngine::process (juce::AudioBuffer<float>& buffer)
{
    // Everything here works on a stereo pair; anything less passes untouched.
    if (buffer.getNumChannels() < 2)
        return;

    if (hasMode())
        entryOf ((Mode) mode).engine.process (buffer);

    const int n = buffer.getNumSamples();
    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);

    // With noise mode 0 the noise is added before the crossfade and the cut filters, so it fades
    // and is filtered along with the mode's output; with mode 1 it is added after both.
    if (noiseMode == 0)
        mixNoise (buffer);

    const bool switched = applyCrossfade (left, right, n);
    runCutFilters (left, right, n);

    if (noiseMode == 1)
        mixNoise (buffer);

    // The fade-in is armed only after the block, so the samples after the switch in the switching
    // block stay silent and the fade-in begins with the next block.
    if (switched)
    {
        crossfadeCounter = 0;
        fadingOut = false;
        fadingIn = true;
    }

    keyBuffer.clear();
}

bool EffectEngine::applyCrossfade (float* left, float* right, int n)
{
    // Runs ahead of the cut filters over the block: a switch changes nothing
    // the filters use.
    bool switched = false;

    // The fade-out gain falls from 1 to 0 as the counter climbs to crossfadeLength, e.g. 0.5 at
    // 840 of 1680. At the length the switch happens once; the counter then stays put, so later
    // samples of the block get gain 0. The fade-in raises the gain from 0 the same way and ends on
    // reaching the length. The loop stops early once neither fade runs.
    for (int i = 0; i < n && (fadingOut || fadingIn); ++i)
    {
        if (fadingOut)
        {
            const float g = 1.0f - (float) crossfadeCounter / (float) crossfadeLength;
            left[i] *= g;
            right[i] *= g;

            if (crossfadeCounter == crossfadeLength && ! switched)
            {
                switchToPendingMode();
                switched = true;
            }
            else if (crossfadeCounter < crossfadeLength)
            {
                ++crossfadeCounter;
            }
        }
        else
        {
            const float g = (float) crossfadeCounter / (float) crossfadeLength;
            left[i] *= g;
            right[i] *= g;

            if (++crossfadeCounter >= crossfadeLength)
            {
                fadingIn = false;
                crossfadeCounter = 0;
            }
        }
    }

    return switched;
}

void EffectEngine::retuneCutFilters()
{
    // Each ramp advances one step; runCutFilters calls this once all three are at their targets,
    // so each filter settles on its target.
    highCutFilter.setCutoff (limitFrequency (highCutSmoother.getNextValue()));
    retunePeak (limitFrequency (peakSmoother.getNextValue()));
    retuneLowCut ((double) limitFrequency (lowCutSmoother.getNextValue()));
}

void EffectEngine::retunePeak (float frequency)
{
    // Only the frequency changes; Q and gain stay as set in prepare.
    if (differs (frequency, highCutPeak.getFrequency()))
        highCutPeak.setParameters (frequency, highCutPeak.getQ(), highCutPeak.getGainDecibels());
}

void EffectEngine::retuneLowCut (double frequency)
{
    // Only section A's frequency is checked, since both sections are always retuned together.
    if (differs (frequency, lowCutFilterA.getFrequency()))
    {
        // Both sections have the same rate and cut-off: one sine and cosine.
        double sinW = 0.0, cosW = 0.0;
        lowCutFilterA.sinCosFor (frequency, sinW, cosW);
        lowCutFilterA.setParametersWithSinCos (frequency, (double) lowCutQA, sinW, cosW);
        lowCutFilterB.setParametersWithSinCos (frequency, (double) lowCutQB, sinW, cosW);
    }
}

void EffectEngine::runPeakGliding (float* left, float* right, const float* frequencies, int count)
{
    // The peak after the high cut where the two cannot run together: retuned
    // to each sample's frequency where it differs from its own.
    using Pair = Harmolant::StereoPair<float>;
    // The local copy keeps coefficients and state in registers; retunePeak updates the stored
    // filter, whose new coefficients are loaded into the copy, and the state is written back after
    // the run.
    Harmolant::BiquadFilter<float>::Stereo peak (highCutPeak);

    for (int j = 0; j < count; ++j)
    {
        if (differs (frequencies[j], highCutPeak.getFrequency()))
        {
            retunePeak (frequencies[j]);
            peak.loadCoefficients (highCutPeak);
        }
        peak.process (Pair::at (left, right, j)).storeAt (left, right, j);
    }

    peak.storeState (highCutPeak);
}

void EffectEngine::runCutFilters (float* left, float* right, int n)
{
    using Pair = Harmolant::StereoPair<float>;
    int i = 0;

    // While a cut-off glides, the filters are retuned sample by sample. The
    // ramps do not depend on the signal, so a stretch of their values is
    // taken first; then each filter runs over the stretch in turn, each
    // seeing the samples and settings it would have seen sample by sample.
    constexpr int stretch = 256;

    // One stretch per pass for as long as any ramp still moves; all three advance together, so
    // they stay in step sample by sample.
    while (i < n && (highCutSmoother.isSmoothing() || peakSmoother.isSmoothing() || lowCutSmoother.isSmoothing()))
    {
        const int count = std::min (stretch, n - i);
        float highCuts[stretch], peaks[stretch];
        double lowCuts[stretch];

        for (int j = 0; j < count; ++j)
        {
            highCuts[j] = limitFrequency (highCutSmoother.getNextValue());
            peaks[j] = limitFrequency (peakSmoother.getNextValue());
            lowCuts[j] = (double) limitFrequency (lowCutSmoother.getNextValue());
        }

        float* const l = left + i;
        float* const r = right + i;

        // The frequency the peak has at each sample: it is retuned only to a
        // value that differs from its own.
        float peakTunings[stretch];
        float peakFrequency = highCutPeak.getFrequency();
        for (int j = 0; j < count; ++j)
        {
            if (differs (peaks[j], peakFrequency))
                peakFrequency = peaks[j];
            peakTunings[j] = peakFrequency;
        }

        // When this reports true, the peak has run inside the high cut with these tunings, and the
        // stored peak is retuned to the last one; otherwise the two run one after the other.
        if (highCutFilter.processGlidingWithPeak (highCutPeak, l, r, highCuts, peakTunings, count))
        {
            retunePeak (peakFrequency);
        }
        else
        {
            highCutFilter.processGliding (l, r, highCuts, count);
            runPeakGliding (l, r, peaks, count);
        }

        {
            Harmolant::BiquadFilter<double>::Stereo lowA (lowCutFilterA), lowB (lowCutFilterB);
            for (int j = 0; j < count; ++j)
            {
                if (differs (lowCuts[j], lowCutFilterA.getFrequency()))
                {
                    retuneLowCut (lowCuts[j]);
                    lowA.loadCoefficients (lowCutFilterA);
                    lowB.loadCoefficients (lowCutFilterB);
                }
                const auto low = lowA.process (Harmolant::widen (Pair::at (l, r, j)));
                // The low cut runs in double, and its output is rounded to float between the two
                // sections, as in the loops below.
                Harmolant::narrow (lowB.process (Harmolant::widen (Harmolant::narrow (low)))).storeAt (l, r, j);
            }
            lowA.storeState (lowCutFilterA);
            lowB.storeState (lowCutFilterB);
        }

        i += count;
    }

    // The ramps may end exactly at the block's end, leaving nothing to run.
    if (i == n)
        return;

    // With every ramp at its target, each further sample would retune to the
    // values of this one: retune once and keep the coefficients in registers.
    retuneCutFilters();

    // With ten sections, the high cut and the peak form an eleven-filter staggered chain; any
    // other count takes the per-sample loop below.
    if (highCutFilter.getNumSections() == 10)
    {
        // The high cut's ten sections and the peak, staggered; then the low cut.
        Harmolant::BiquadFilter<float>* const chain[11] = {
            &highCutFilter.getSection (0), &highCutFilter.getSection (1), &highCutFilter.getSection (2),
            &highCutFilter.getSection (3), &highCutFilter.getSection (4), &highCutFilter.getSection (5),
            &highCutFilter.getSection (6), &highCutFilter.getSection (7), &highCutFilter.getSection (8),
            &highCutFilter.getSection (9), &highCutPeak
        };
        Harmolant::BiquadFilter<float>::Staggered<11> highCut (chain);
        highCut.process (left + i, right + i, n - i);
        highCut.storeState (chain);

        Harmolant::BiquadFilter<double>::Stereo lowA (lowCutFilterA), lowB (lowCutFilterB);
        for (; i < n; ++i)
        {
            const auto low = lowA.process (Harmolant::widen (Pair::at (left, right, i)));
            Harmolant::narrow (lowB.process (Harmolant::widen (Harmolant::narrow (low)))).storeAt (left, right, i);
        }
        lowA.storeState (lowCutFilterA);
        lowB.storeState (lowCutFilterB);
        return;
    }

    ButterworthLowPassFilter::Stereo highCut (highCutFilter);
    Harmolant::BiquadFilter<float>::Stereo peak (highCutPeak);
    Harmolant::BiquadFilter<double>::Stereo lowA (lowCutFilterA), lowB (lowCutFilterB);

    for (; i < n; ++i)
    {
        const auto x = peak.process (highCut.process (Pair::at (left, right, i)));
        const auto low = lowA.process (Harmolant::widen (x));
        Harmolant::narrow (lowB.process (Harmolant::widen (Harmolant::narrow (low)))).storeAt (left, right, i);
    }

    highCut.storeState (highCutFilter);
    peak.storeState (highCutPeak);
    lowA.storeState (lowCutFilterA);
    lowB.storeState (lowCutFilterB);
}

void EffectEngine::mixNoise (juce::AudioBuffer<float>& buffer)
{
    // Only the block's n samples are rendered, ramped and filtered, so the
    // noise runs on without a seam whatever lengths the host's blocks have.
    const int n = buffer.getNumSamples();
    if (n > noiseBuffer.getNumSamples() || buffer.getNumChannels() < 2 || noiseBuffer.getNumChannels() < 2)
    {
        jassertfalse; // blocks longer than prepared, or fewer than two channels
        return;
    }

    // Refers to the first n samples of noiseBuffer without copying, so the rendered noise lands in
    // noiseBuffer itself.
    juce::AudioBuffer<float> noise (noiseBuffer.getArrayOfWritePointers(), noiseBuffer.getNumChannels(), n);
    noiseBank.render (noise);

    noiseLevelGain.setGainLinear (noiseLevel);
    noiseLevelGain.process (noise);

    const float* blockLeft = buffer.getReadPointer (0);
    const float* blockRight = buffer.getReadPointer (1);

    float* noiseLeft = noise.getWritePointer (0);
    float* noiseRight = noise.getWritePointer (1);
    for (int c = 0; c < noise.getNumChannels(); ++c)
        juce::FloatVectorOperations::multiply (noise.getWritePointer (c), currentNoiseGain, n);

    // The key (the block tilted by the low shelf, +34 dB) drives the
    // follower, whose envelope scales the high-passed noise: one pass, the
    // filters' states and the follower's values in registers.
    {
        using Pair = Harmolant::StereoPair<float>;
        Harmolant::BiquadFilter<float>::Stereo tilt (keyFilter);
        OnePoleHighPass::Stereo highPass (noiseHighPass);
        const auto gain = Pair::both (keyGain);

        const auto keyAt = [&] (int i)
        {
            const auto key = tilt.process (Pair::at (blockLeft, blockRight, i)) * gain;
            return std::max (std::abs (key.left()), std::abs (key.right()));
        };
        // For each sample, keyAt gives the larger channel magnitude of the key, and the follower's
        // value e for that sample scales the high-passed noise.
        noiseFollower.processRun (n, keyAt, [&] (int i, float e)
        {
            (highPass.process (Pair::at (noiseLeft, noiseRight, i)) * Pair::both (e)).storeAt (noiseLeft, noiseRight, i);
        });

        tilt.storeState (keyFilter);
        highPass.storeState (noiseHighPass);
    }

    // The key was read from the block before these additions, so the noise never feeds its own
    // follower.
    juce::FloatVectorOperations::add (buffer.getWritePointer (0), noiseLeft, n);
    juce::FloatVectorOperations::add (buffer.getWritePointer (1), noiseRight, n);
}
