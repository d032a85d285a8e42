/*
 * Builds the reel-to-reel character. A dynamic shelf, keyed by a high-passed envelope, runs first.
 * Four stages follow, with bake-driven gains and a low shelf between them, then makeup and
 * modulation gains and an inverted delay. Bake glides per sample into bakeBuffer, which every
 * later step reads. The piecewise-linear decibel curves below map each bake value to gains, which
 * are cached so they are recomputed only when the value changes. prepare must run before process
 * to size the per-sample buffers.
 */
#include "Engine/ReelToReelMode.h"

#include "Dsp/DspHelpers.h"

namespace
{
// 0 dB up to bake 0.25, then falling linearly to -10 dB from 0.5; bake 0.4 gives -6 dB.
float gainAfterStage0Decibels (float b) noexcept
{
    if (b <= 0.25f)
        return 0.0f;
    return b < 0.5f ? 10.0f - 40.0f * b : -10.0f;
}

// 0 up to bake 0.75, then rising linearly to 1 at bake 1.
float excessAbove (float b) noexcept
{
    return b > 0.75f ? 4.0f * b - 3.0f : 0.0f;
}

// 0 dB up to bake 0.5, -4 dB at 0.75, then 5 dB lower per unit of excess, reaching -9 dB at bake
// 1.
float gainAfterStage1Decibels (float b) noexcept
{
    float e = -4.0f;
    if (b <= 0.5f)
        e = 0.0f;
    else if (b < 0.75f)
        e = 8.0f - 16.0f * b;
    return e - 5.0f * excessAbove (b);
}

// Continuous across its pieces: -2 dB at bake 0.25, 7 dB at 0.5, 12.25 dB at 0.75 and 18.5 dB at 1
// (p 4.25 + q 5.25 + r 9).
float makeupDecibels (float b) noexcept
{
    if (b < 0.25f)
        return -8.0f * b;

    const float p = b > 0.75f ? 25.0f * b - 20.75f : -2.0f;
    float q = 5.25f;
    if (b <= 0.5f)
        q = 0.0f;
    else if (b < 0.75f)
        q = 21.0f * b - 10.5f;
    float r = 9.0f;
    if (b <= 0.25f)
        r = 0.0f;
    else if (b < 0.5f)
        r = 36.0f * b - 9.0f;
    return p + (q + r);
}
// The linear gain for a bake value, recomputed only when the value differs from the cached one.
float cachedGain (float b, DspHelpers::PerSampleCache& cache, float& gain, float (*decibelsFor) (float) noexcept) noexcept
{
    if (cache.needsUpdate (b))
        gain = DspHelpers::decibelsToGain (decibelsFor (b), DspHelpers::silenceDecibels);
    return gain;
}
} // namespace

ReelToReelMode::Gains ReelToReelMode::gainsFor (float b) noexcept
{
    // The same curves that process applies, without caching; the third value is the low shelf's
    // gain in dB, for example -1.5 at bake 1.
    return { DspHelpers::decibelsToGain (gainAfterStage0Decibels (b), DspHelpers::silenceDecibels),
             DspHelpers::decibelsToGain (gainAfterStage1Decibels (b), DspHelpers::silenceDecibels),
             -1.5f * excessAbove (b),
             DspHelpers::decibelsToGain (makeupDecibels (b), DspHelpers::silenceDecibels) };
}

float ReelToReelMode::modulationGainFor (float m) noexcept
{
    // At m = 0 the gain is 1, and it falls as m grows; the zero branch needs m of about 85.7 or
    // more.
    return -1.4f * m <= -120.0f ? 0.0f : std::exp2 (-0.23253496f * m);
}

void ReelToReelMode::prepare (int sampleRate, int blockSize, int numChannels)
{
    bake.reset ((double) sampleRate, 0.025);
    bakeBuffer.setSize (1, blockSize);
    // Per-sample arrays that process indexes up to the block size; a negative size is clamped to
    // 0.
    toneDesigns.resize ((size_t) std::max (blockSize, 0));
    shelfBoosts.resize ((size_t) std::max (blockSize, 0));

    delay.prepare ((double) sampleRate, blockSize, numChannels);
    delay.setInverted (true);

    lowShelf.prepare ((double) sampleRate);
    lowShelf.reset();
    lowShelf.setParameters (100.0, (double) 0.1f, 0.0);

    for (auto& stage : stages)
        stage.prepare (sampleRate, blockSize, numChannels);

    dynamicShelf.prepare ((float) sampleRate);
    dynamicShelf.reset();
    // The shelf keeps this 6000 Hz design until the first boost that differs from its stored gain
    // retunes it to 391 Hz in runDynamicShelf.
    dynamicShelf.setParameters (DspHelpers::limitFrequency (6000.0f, (float) sampleRate), 0.25f, 0.0f);

    keyHighPass.prepare ((double) sampleRate);
    keyHighPass.reset();
    keyHighPass.setParameters (391.0, (double) 0.34f, 0.0);

    follower.prepare ((double) sampleRate);
    follower.setInputGain (-9.0f);
    follower.setAttack (0.0f);
    follower.setRelease (20.0f);

    // Reset comes last so that every freshly prepared part starts cleared.
    reset();
}

void ReelToReelMode::reset()
{
    // Bake jumps to its target, so no glide carries over a reset.
    bake.setCurrentAndTargetValue (bake.getTargetValue());
    bakeBuffer.clear();
    lowShelf.reset();
    dynamicShelf.reset();
    keyHighPass.reset();
    delay.reset();
    follower.reset();

    for (auto& stage : stages)
        stage.reset();

    // Clearing the caches makes the next sample recompute every gain.
    gainACache.reset();
    gainBCache.reset();
    makeupCache.reset();
    modulationCache.reset();
}

void ReelToReelMode::setBake (float amount)
{
    bake.setTargetValue (amount);
}

void ReelToReelMode::setModulation (float amount)
{
    modulation = amount;
    // The amount drives the delay's mix here and the final gain in process.
    delay.setMix (amount);
}

void ReelToReelMode::runDynamicShelf (float* left, float* right, const float* boosts, int numSamples) noexcept
{
    // Filter state is worked on in a local copy and written back once, by storeState at the end.
    Harmolant::BiquadFilter<float>::Stereo shelf (dynamicShelf);
    const auto filterWith = [&] (int i, const Harmolant::BiquadFilter<float>::Coefficients& d)
    {
        shelf.processWith (Pair::at (left, right, i), Pair::both (d.b0), Pair::both (d.b1), Pair::both (d.b2),
                           Pair::both (d.a1), Pair::both (d.a2))
            .storeAt (left, right, i);
    };

    // Each sample is filtered with the coefficients the shelf holds after its
    // retune: those it has until the block's first change, then the design
    // of 391 Hz, Q 0.34 and the boost last set, worked out four at a time.
    const auto current = dynamicShelf.getCoefficients();
    float stored = dynamicShelf.getGainDecibels();
    bool retuned = false;

    // In a short last group, the slots past count repeat the last gain, so four gains are always
    // designed. Example: with a stored gain of 0 and boosts 0, 0, 2, 2, the first two samples use
    // the current coefficients and the last two use the 2 dB design.
    for (int start = 0; start < numSamples; start += 4)
    {
        const int count = std::min (4, numSamples - start);
        float gains[4];
        bool designed[4];

        for (int j = 0; j < 4; ++j)
        {
            if (j < count && boosts[start + j] != stored)
            {
                stored = boosts[start + j];
                retuned = true;
            }
            gains[j] = stored;
            designed[j] = retuned;
        }

        Harmolant::BiquadFilter<float>::Coefficients designs[4];
        if (retuned)
            dynamicShelf.coefficientsForGains (391.0f, 0.34f, gains, designs);

        for (int j = 0; j < count; ++j)
            filterWith (start + j, designed[j] ? designs[j] : current);
    }

    // Storing the last boost lets the next block compare against it.
    if (retuned)
        dynamicShelf.setParameters (391.0f, 0.34f, stored);

    shelf.storeState (dynamicShelf);
}

void ReelToReelMode::process (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    jassert (buffer.getNumChannels() >= 2 && numSamples <= bakeBuffer.getNumSamples());

    float* const left = buffer.getWritePointer (0);
    float* const right = buffer.getWritePointer (1);
    float* const bakeValues = bakeBuffer.getWritePointer (0);

    // The key's envelope sets the dynamic shelf's boost of each sample.
    float* const boosts = shelfBoosts.data();
    {
        Harmolant::BiquadFilter<double>::Stereo key (keyHighPass);

        for (int i = 0; i < numSamples; ++i)
        {
            const float b = bake.getNextValue();
            bakeValues[i] = b;

            const auto k = Harmolant::narrow (key.process (Harmolant::widen (Pair::at (left, right, i))));
            // Each boost depends on the smoothed bake and on the key envelope of the same sample.
            boosts[i] = dynamicShelfDecibels (b, follower.processStereo (k.left(), k.right()));
        }

        key.storeState (keyHighPass);
    }

    runDynamicShelf (left, right, boosts, numSamples);

    // One tone design per sample serves the four stages.
    const ReelToReelStage::ToneDesign* designs = stages[0].designTone (bakeValues, numSamples, toneDesigns.data()) ? toneDesigns.data() : nullptr;
    const auto runStage = [&] (size_t k)
    {
        stages[k].process (buffer, bakeBuffer, designs);
        if (designs != nullptr && k > 0)
            stages[k].takeToneFrom (stages[0]);
    };

    runStage (0);

    for (int i = 0; i < numSamples; ++i)
    {
        // Example: bake 0.4 gives -6 dB, a gain of about 0.5.
        const float g = cachedGain (bakeValues[i], gainACache, gainA, gainAfterStage0Decibels);
        left[i] *= g;
        right[i] *= g;
    }

    runStage (1);

    {
        Harmolant::BiquadFilter<double>::Stereo shelf (lowShelf);

        for (int i = 0; i < numSamples; ++i)
        {
            const float b = bakeValues[i];
            const float g = cachedGain (b, gainBCache, gainB, gainAfterStage1Decibels);
            left[i] *= g;
            right[i] *= g;

            // Up to bake 0.75 this is 0 dB, so no retune happens; bake 0.9 gives -0.9 dB.
            // loadCoefficients changes the running copy without clearing its state.
            const double h = (double) (-1.5f * excessAbove (b));
            if (h != lowShelf.getGainDecibels())
            {
                lowShelf.setParameters (100.0, (double) 0.1f, h);
                shelf.loadCoefficients (lowShelf);
            }
            Harmolant::narrow (shelf.process (Harmolant::widen (Pair::at (left, right, i)))).storeAt (left, right, i);
        }

        shelf.storeState (lowShelf);
    }

    runStage (2);
    runStage (3);

    for (int i = 0; i < numSamples; ++i)
    {
        const float g = cachedGain (bakeValues[i], makeupCache, makeupGain, makeupDecibels);
        left[i] *= g;
        right[i] *= g;

        // modulation stays the same within a block, so the cache recomputes this gain only after
        // setModulation changes it.
        if (modulationCache.needsUpdate (modulation))
            modulationGain = modulationGainFor (modulation);
        left[i] *= modulationGain;
        right[i] *= modulationGain;
    }

    delay.process (buffer);
}
