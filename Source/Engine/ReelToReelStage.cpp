/*
 * Runs one stereo stage of the reel-to-reel chain in place, with each sample's bake amount read
 * from channel 0 of a second buffer. process copies the input into the work buffer and compresses
 * that copy. It then makes three runs over the block: the dry/compressed blend with the two tone
 * shelves, the sigmoid shaper, and the 10 Hz high-pass with the saturator and each sample's output
 * gain. The shelves, outputGain and cachedBake are recomputed only when bake changes, and
 * designTone and takeToneFrom let one stage work these out for others. The runs share work (first
 * the compressed copy, then exponent scratch) and gainOfSample, so they must keep this order.
 */
#include "Engine/ReelToReelStage.h"

#include "Dsp/DspHelpers.h"

#include <algorithm>

// Must come before process: it sizes work to two channels of blockSize, which process asserts
// against, and gainOfSample, which the tone runs index by sample; a negative blockSize gives an
// empty vector.
void ReelToReelStage::prepare (int sampleRate, int blockSize, int numChannels)
{
    highPass.prepare ((double) sampleRate);
    highPass.reset();
    // The Q goes through float, so the filter gets 0.78f's float value rather than the double
    // 0.78.
    highPass.setParameters (10.0, (double) 0.78f, 0.0);

    compressor.prepare ({ (double) sampleRate, (juce::uint32) blockSize, (juce::uint32) numChannels });
    compressor.reset();
    // The compressor's settings are fixed here (RMS detection, knee 18, ratio 1.5 above a -6
    // threshold, attack 0.002, release 0.14, makeup 0); only the blend amount varies with bake.
    compressor.setRmsDetector (true);
    compressor.setKnee (18.0f);
    compressor.setRatio (1.5f);
    compressor.setThreshold (-6.0f);
    compressor.setAttack (0.002f);
    compressor.setRelease (0.14f);
    compressor.setMakeupGain (0.0f, true);

    work.setSize (2, blockSize);
    gainOfSample.assign ((size_t) std::max (blockSize, 0), 1.0f);

    toneLowShelf.prepare ((double) sampleRate);
    toneLowShelf.reset();
    toneHighShelf.prepare ((float) sampleRate);
    toneHighShelf.reset();
}

void ReelToReelStage::reset()
{
    highPass.reset();
    compressor.reset();
    work.clear();
    toneLowShelf.reset();
    toneHighShelf.reset();
    // With the cache cleared, the next updateTone recomputes the shelves and outputGain whatever
    // the bake value.
    cachedBake.reset();
}

float ReelToReelStage::shape (float s, float b) noexcept
{
    // Worked: for s = 0, v = 1 and the sigmoid gives about 0.50125 - 1 = -0.49875, which the
    // offset brings to about 0, so silence stays at 0 for any b; b = 0 returns s unchanged and b =
    // 1 returns 0.01 x.
    const float v = DspHelpers::fusedMultiplyAdd (316.22775f, s, 1.0f);
    float x = v / (1.0f + std::exp (-0.005f * v)) - 1.0f;
    // The offset is added in double and rounded back to float; shapeBlock does the same, so both
    // give the same values.
    x = (float) ((double) x + 0.49875);
    return s - b * (s - 0.01f * x);
}

float ReelToReelStage::outputGainFor (float b) noexcept
{
    // Falls exponentially with b: b = 0 gives 1 and b = 1 about 0.501; from b = 20 on, -6 b
    // reaches -120 and the gain is 0.
    return -6.0f * b <= -120.0f ? 0.0f : std::exp2 (-0.99657845f * b);
}

void ReelToReelStage::process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& bake)
{
    // Without designs, the stage works out its own tone coefficients.
    process (buffer, bake, nullptr);
}

void ReelToReelStage::process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& bake, const ToneDesign* designs)
{
    const int numSamples = buffer.getNumSamples();
    // Both channels are needed, and the block may not exceed the prepared size or the bake buffer.
    jassert (buffer.getNumChannels() >= 2 && numSamples <= work.getNumSamples() && numSamples <= bake.getNumSamples());

    // The compressor works on a copy, so the dry signal stays in buffer for the blend.
    for (int c = 0; c < 2; ++c)
        work.copyFrom (c, 0, buffer, c, 0, numSamples);

    {
        juce::dsp::AudioBlock<float> block (work);
        // Only the block's samples are compressed, not the whole prepared work buffer.
        auto active = block.getSubBlock (0, (size_t) numSamples);
        compressor.process (juce::dsp::ProcessContextReplacing<float> (active));
    }

    const float* bakeValues = bake.getReadPointer (0);
    float* const left = buffer.getWritePointer (0);
    float* const right = buffer.getWritePointer (1);

    // Each sample's steps in three runs over the block.
    if (designs != nullptr)
        blendAndTone (left, right, bakeValues, numSamples, designs);
    else
        blendAndTone (left, right, bakeValues, numSamples);

    // shapeBlock overwrites work with its exponents, so it must come after blendAndTone, which
    // still reads the compressed copy there.
    shapeBlock (left, right, bakeValues, numSamples);
    // Reads gainOfSample, which blendAndTone filled for this block.
    highPassSaturateAndGain (left, right, bakeValues, numSamples);
}

void ReelToReelStage::shapeBlock (float* left, float* right, const float* bakeValues, int numSamples) noexcept
{
    // shape (s, b) in each lane, in three runs, so that the library's
    // exponential is called in a loop of its own and nothing has to be kept
    // across its calls: the exponents (in the work space, which the
    // compressed copy no longer needs), their exponentials, the rest.
    const auto scaled = [] (Pair s) { return DspHelpers::fusedMultiplyAdd (Pair::both (316.22775f), s, Pair::both (1.0f)); };
    float* const exponentLeft = work.getWritePointer (0);
    float* const exponentRight = work.getWritePointer (1);

    for (int i = 0; i < numSamples; ++i)
        (Pair::both (-0.005f) * scaled (Pair::at (left, right, i))).storeAt (exponentLeft, exponentRight, i);

    for (int i = 0; i < numSamples; ++i)
    {
        exponentLeft[i] = std::exp (exponentLeft[i]);
        exponentRight[i] = std::exp (exponentRight[i]);
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const Pair s = Pair::at (left, right, i);
        const Pair v = scaled (s);
        Pair x = v / (Pair::both (1.0f) + Pair::at (exponentLeft, exponentRight, i)) - Pair::both (1.0f);
        x = Harmolant::narrow (Harmolant::widen (x) + Harmolant::StereoPair<double>::both (0.49875));
        (s - Pair::both (bakeValues[i]) * (s - Pair::both (0.01f) * x)).storeAt (left, right, i);
    }
}

bool ReelToReelStage::designTone (const float* bakeValues, int numSamples, ToneDesign* designs) noexcept
{
    // Returns false without touching designs when every value matches the cache, which includes an
    // empty block, since all_of over an empty range is true.
    if (std::all_of (bakeValues, bakeValues + numSamples, [this] (float b) { return cachedBake.holds (b); }))
        return false;

    for (int i = 0; i < numSamples; ++i)
    {
        // updateTone changes this stage's shelves and cachedBake; takeToneFrom later copies them
        // to the other stages.
        updateTone (bakeValues[i]);
        designs[i] = { toneLowShelf.getCoefficients(), toneHighShelf.getCoefficients(), outputGain };
    }
    return true;
}

void ReelToReelStage::takeToneFrom (const ReelToReelStage& designer) noexcept
{
    // The same settings give the same coefficients.
    toneLowShelf.setParameters (designer.toneLowShelf.getFrequency(), designer.toneLowShelf.getQ(), designer.toneLowShelf.getGainDecibels());
    toneHighShelf.setParameters (designer.toneHighShelf.getFrequency(), designer.toneHighShelf.getQ(), designer.toneHighShelf.getGainDecibels());
    outputGain = designer.outputGain;
    cachedBake = designer.cachedBake;
}

void ReelToReelStage::updateTone (float b) noexcept
{
    if (cachedBake.needsUpdate (b))
    {
        // Worked: b = 1 gives +1.5 dB on the 2500 Hz low shelf and -0.75 dB on the high shelf at
        // 7750 Hz (or the limit limitFrequency sets for the rate), with outputGain about 0.501.
        toneLowShelf.setParameters (2500.0, (double) 0.1f, (double) (1.5f * b));
        toneHighShelf.setParameters (DspHelpers::limitFrequency (7750.0f, toneHighShelf.getSampleRate()), 0.25f, -0.75f * b);
        outputGain = outputGainFor (b);
    }
}

void ReelToReelStage::blendAndTone (float* left, float* right, const float* bakeValues, int numSamples) noexcept
{
    const float* compressedLeft = work.getReadPointer (0);
    const float* compressedRight = work.getReadPointer (1);
    // Local stereo copies of the shelves; storeState at the end writes their state back, so the
    // next block continues from it.
    Harmolant::BiquadFilter<double>::Stereo lowShelf (toneLowShelf);
    Harmolant::BiquadFilter<float>::Stereo highShelf (toneHighShelf);

    const auto blendAndFilter = [&] (int i, float b, auto&& filterLow, auto&& filterHigh)
    {
        // (1 - b) s + b y as two fused steps: (s - s b) + y b.
        const auto bb = Pair::both (b);
        auto s = Pair::at (left, right, i);
        // Worked: b = 0.25, dry 1, compressed 0.5: s - s b = 0.75, plus 0.5 · 0.25 gives 0.875.
        s = DspHelpers::fusedMultiplyAdd (Pair::at (compressedLeft, compressedRight, i), bb,
                                          DspHelpers::fusedMultiplyAdd (-s, bb, s));
        filterHigh (Harmolant::narrow (filterLow (Harmolant::widen (s)))).storeAt (left, right, i);
    };

    // Stretches of the block: where bake stands still the shelves keep their
    // coefficients in registers; where it moves, the stretch's shelf
    // coefficients and gains are worked out first (their library calls away
    // from the filters' registers), then the stretch is filtered with them.
    constexpr int stretch = 32;

    for (int start = 0; start < numSamples; start += stretch)
    {
        const int count = std::min (stretch, numSamples - start);
        // A stretch moves when any of its bake values differs from the cached one.
        const bool moves = std::any_of (bakeValues + start, bakeValues + start + count, [this] (float b) { return ! cachedBake.holds (b); });

        if (! moves)
        {
            // In a still stretch every sample uses the current outputGain and the coefficients
            // already loaded.
            for (int i = start; i < start + count; ++i)
            {
                gainOfSample[(size_t) i] = outputGain;
                blendAndFilter (i, bakeValues[i], [&] (auto x) { return lowShelf.process (x); }, [&] (auto x) { return highShelf.process (x); });
            }
            continue;
        }

        // At most 32 entries each are used, since count never exceeds stretch.
        Harmolant::BiquadFilter<double>::Coefficients lows[stretch];
        Harmolant::BiquadFilter<float>::Coefficients highs[stretch];

        for (int j = 0; j < count; ++j)
        {
            // Each sample gets the coefficients for its own bake value; updateTone recomputes only
            // where the value differs from the one before it.
            updateTone (bakeValues[start + j]);
            lows[j] = toneLowShelf.getCoefficients();
            highs[j] = toneHighShelf.getCoefficients();
            gainOfSample[(size_t) (start + j)] = outputGain;
        }

        for (int j = 0; j < count; ++j)
        {
            const auto& l = lows[j];
            const auto& h = highs[j];
            using Wide = Harmolant::StereoPair<double>;
            blendAndFilter (start + j, bakeValues[start + j],
                            [&] (auto x) { return lowShelf.processWith (x, Wide::both (l.b0), Wide::both (l.b1), Wide::both (l.b2), Wide::both (l.a1), Wide::both (l.a2)); },
                            [&] (auto x) { return highShelf.processWith (x, Pair::both (h.b0), Pair::both (h.b1), Pair::both (h.b2), Pair::both (h.a1), Pair::both (h.a2)); });
        }

        // The shelf objects now hold the stretch's last coefficients, and loading them lets the
        // next still stretch filter with them.
        lowShelf.loadCoefficients (toneLowShelf);
        highShelf.loadCoefficients (toneHighShelf);
    }

    lowShelf.storeState (toneLowShelf);
    highShelf.storeState (toneHighShelf);
}

void ReelToReelStage::blendAndTone (float* left, float* right, const float* bakeValues, int numSamples, const ToneDesign* designs) noexcept
{
    const float* compressedLeft = work.getReadPointer (0);
    const float* compressedRight = work.getReadPointer (1);
    Harmolant::BiquadFilter<double>::Stereo lowShelf (toneLowShelf);
    Harmolant::BiquadFilter<float>::Stereo highShelf (toneHighShelf);
    using Wide = Harmolant::StereoPair<double>;

    // Same blend and shelves as the other overload, but each sample takes its coefficients and
    // gain from designs, which must hold numSamples entries; the stage's own shelf settings and
    // cachedBake are left unchanged.
    for (int i = 0; i < numSamples; ++i)
    {
        const auto& l = designs[i].low;
        const auto& h = designs[i].high;
        gainOfSample[(size_t) i] = designs[i].gain;

        const auto b = Pair::both (bakeValues[i]);
        auto s = Pair::at (left, right, i);
        s = DspHelpers::fusedMultiplyAdd (Pair::at (compressedLeft, compressedRight, i), b, DspHelpers::fusedMultiplyAdd (-s, b, s));
        const auto low = lowShelf.processWith (Harmolant::widen (s), Wide::both (l.b0), Wide::both (l.b1), Wide::both (l.b2), Wide::both (l.a1), Wide::both (l.a2));
        highShelf.processWith (Harmolant::narrow (low), Pair::both (h.b0), Pair::both (h.b1), Pair::both (h.b2), Pair::both (h.a1), Pair::both (h.a2))
            .storeAt (left, right, i);
    }

    lowShelf.storeState (toneLowShelf);
    highShelf.storeState (toneHighShelf);
}

void ReelToReelStage::highPassSaturateAndGain (float* left, float* right, const float* bakeValues, int numSamples) noexcept
{
    Harmolant::BiquadFilter<double>::Stereo tenHertz (highPass);

    for (int i = 0; i < numSamples; ++i)
    {
        auto s = Harmolant::narrow (tenHertz.process (Harmolant::widen (Pair::at (left, right, i))));
        // The saturator's amount is the sample's bake value, and the gain applied after it is the
        // one blendAndTone stored.
        s = DspHelpers::arctanSaturate (s, Pair::both (bakeValues[i]));
        (s * Pair::both (gainOfSample[(size_t) i])).storeAt (left, right, i);
    }

    // The high-pass state is written back for the next block.
    tenHertz.storeState (highPass);
}
