/*
 * Reduces the bit depth and sample rate of up to two channels: the input is optionally low-passed,
 * sampled by a ramped, optionally jittered clock at fractional tick times, quantised and held,
 * with each held change entered through a per-channel bank, then mixed with the unreduced input
 * and, on one path, low-passed again. advanceSettings advances every parameter ramp once per
 * sample and refreshes cached derived values only when their inputs change. Mono input or an
 * enabled post filter goes sample by sample; otherwise stereo audio runs in parts whose settings
 * and pre-filter designs are computed first, then filtered staggered through the sections. prepare
 * must precede process.
 */
#include "Dsp/BitCrusher.h"

#include "Dsp/DspHelpers.h"
#include "Dsp/ExactFloat.h"
#include "Stagger.h"
#include "StereoPair.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr int preFilterSections = BitCrusher::preFilterSectionCount;
constexpr float preFilterQ = 0.79f;
constexpr int bankTableSteps = 127;
// Every ramp takes floor(0.05 × sample rate) steps, for example 2400 at 48 kHz.
constexpr float rampSeconds = 0.05f;

// Marks a cached value as unknown: NaN compares unequal to everything.
constexpr float unknown = std::numeric_limits<float>::quiet_NaN();
} // namespace

// Starts at 16 bits, a 44100 Hz clock, full reduction mix, no jitter and no pre-filter offset, all
// without a ramp; at 16 bits or more quantise passes samples through unchanged.
BitCrusher::BitCrusher()
    : preFilter (preFilterSections)
{
    bitDepth.setCurrentAndTargetValue (16.0f);
    clockRate.setCurrentAndTargetValue (44100.0f);
    reductionMix.setCurrentAndTargetValue (1.0f);
    jitter.setCurrentAndTargetValue (0.0f);
    preFilterOffset.setCurrentAndTargetValue (0.0f);
}

// Must run before process: it sizes every per-channel vector and bank to the channel count, with
// negative counts becoming 0, and process indexes them by channel.
void BitCrusher::prepare (int newSampleRate, int blockSize, int newNumChannels)
{
    sampleRate = newSampleRate;
    numChannels = std::max (newNumChannels, 0);
    // rateScale maps the clock to its equivalent at 44.1 kHz: at 48000 Hz a clock of 11025 becomes
    // 11025 × 0.91875 ≈ 10129.7.
    rateScale = 44100.0f / static_cast<float> (sampleRate);
    // Cut-offs stay below both Nyquist less 500 Hz and 21550 Hz; at 44.1 kHz and above the second
    // bound wins, for example min(23500, 21550) at 48 kHz.
    cutoffLimit = std::min (0.5f * static_cast<float> (sampleRate) - 500.0f, 21550.0f);

    const auto channels = static_cast<size_t> (numChannels);
    phase.assign (channels, 0.0f);
    held.assign (channels, 0.0f);
    previous.assign (channels, 0.0f);

    heldBanks.clear();
    unreducedBanks.clear();
    heldBanks.reserve (channels);
    unreducedBanks.reserve (channels);

    for (size_t c = 0; c < channels; ++c)
    {
        // Each channel gets one bank for the held path and one for the unreduced path; both
        // advance once per sample.
        heldBanks.emplace_back (static_cast<float> (sampleRate), bankTableSteps);
        unreducedBanks.emplace_back (static_cast<float> (sampleRate), bankTableSteps);
    }

    const auto rate = static_cast<double> (sampleRate);
    // Resetting a ramp also jumps it to its target, so a new rate never starts in the middle of a
    // ramp.
    bitDepth.reset (rate, rampSeconds);
    clockRate.reset (rate, rampSeconds);
    reductionMix.reset (rate, rampSeconds);
    jitter.reset (rate, rampSeconds);
    preFilterOffset.reset (rate, rampSeconds);

    for (auto& section : preFilter)
        section.prepare (static_cast<float> (sampleRate));

    // The front section's current pair coefficients are the ones the first stereo part starts
    // from.
    preFilterPairCoefficients = preFilter.front().getPairCoefficients();

    postFilter.prepare (static_cast<float> (sampleRate), blockSize, numChannels);

    // reset also clears the caches, so the first sample afterwards recomputes every derived value.
    reset();
}

void BitCrusher::reset()
{
    std::fill (phase.begin(), phase.end(), 0.0f);
    std::fill (held.begin(), held.end(), 0.0f);
    std::fill (previous.begin(), previous.end(), 0.0f);

    for (auto& bank : heldBanks)
        bank.clear();

    for (auto& bank : unreducedBanks)
        bank.clear();

    for (auto& section : preFilter)
        section.reset();

    postFilter.reset();

    // NaN makes the next comparison with a real value fail, so on the next sample the rate,
    // cut-offs, quantiser step and hold period are all recomputed.
    lastRateClock = unknown;
    lastFilterClock = unknown;
    lastOffset = unknown;
    lastBitDepth = unknown;
    holdRate = unknown;
}

namespace
{
// immediate sets both current value and target; otherwise the ramp starts from where it stands,
// and a target approximately equal to the present one is ignored.
template <typename Ramp>
void setRamped (Ramp& ramp, float value, bool immediate)
{
    if (immediate)
        ramp.setCurrentAndTargetValue (value);
    else
        ramp.setTargetValue (value);
}
} // namespace

void BitCrusher::setBitDepth (float bits, bool immediate)            { setRamped (bitDepth, bits, immediate); }
void BitCrusher::setSampleRate (float rate, bool immediate)          { setRamped (clockRate, rate, immediate); }
void BitCrusher::setReductionMix (float mix, bool immediate)         { setRamped (reductionMix, mix, immediate); }
void BitCrusher::setJitter (float amount, bool immediate)            { setRamped (jitter, amount, immediate); }
void BitCrusher::setPreFilterCutoff (float octaves, bool immediate)  { setRamped (preFilterOffset, octaves, immediate); }

void BitCrusher::setJitterMode (int mode) noexcept
{
    // Any mode other than 0 (one draw per sample shared by the channels) or 1 (a draw for each
    // channel) falls back to 0.
    jitterMode = (mode == 0 || mode == 1) ? mode : 0;
}

void BitCrusher::setPreFilterEnabled (bool enabled)
{
    // Sections are cleared only on a change, so a filter switched back in does not resume from old
    // state, while repeated calls with the same value leave it running.
    if (enabled != preFilterEnabled)
        for (auto& section : preFilter)
            section.reset();

    preFilterEnabled = enabled;
}

void BitCrusher::setPostFilterEnabled (bool enabled)
{
    if (enabled != postFilterEnabled)
        postFilter.reset();

    // While the post filter is disabled, updateFilters only records the cut-off; enabling it
    // applies the latest recorded one.
    if (enabled)
        postFilter.setCutoff (pendingPostCutoff);

    postFilterEnabled = enabled;
}

// Example at 48 kHz, offset 0 and clock 11025: preFilterFactor = 2^-0.24 ≈ 0.8467, giving about
// 9335 Hz for both cut-offs; a tiny clock is raised to 0.001 Hz.
void BitCrusher::updateFilters (float clock)
{
    float cutoff = preFilterFactor * clock;
    cutoff = std::min (cutoff, cutoffLimit);
    if (cutoff < 0.001f)
        cutoff = 0.001f;
    // Keeps the cut-off at least 50 Hz below Nyquist, compared in double precision.
    cutoff = static_cast<float> (std::min (static_cast<double> (cutoff), static_cast<double> (sampleRate) * 0.5 - 50.0));

    // The sections share cut-off and Q: the first section's design serves
    // them all (copyPreFilterDesign passes it on). A part's settings leave
    // the designs to be worked out after them, four side by side.
    if (deferPreFilterDesigns)
    {
        deferredCutoff = cutoff;
    }
    else
    {
        preFilter.front().setParameters (cutoff, preFilterQ, 0.0f);
        preFilterPairCoefficients = preFilter.front().getPairCoefficients();
    }

    // Counts every call, whether designed or deferred; prepareSettings and processSampleBySample
    // compare it before and after advanceSettings to find out whether that sample retuned.
    ++preFilterRetunes;

    // The post filter follows the clock at the same 2^-0.24 ratio, without the user offset.
    static const float postFactor = std::exp2 (-0.24f);
    float postCutoff = postFactor * clock;
    postCutoff = std::min (postCutoff, cutoffLimit);
    if (postCutoff < 0.001f)
        postCutoff = 0.001f;

    // A NaN clock passes both bounds, since comparisons with NaN are false, so the pending cut-off
    // keeps its last real value.
    if (! std::isnan (postCutoff))
        pendingPostCutoff = postCutoff;

    if (postFilterEnabled)
        postFilter.setCutoff (postCutoff);
}

// Spreads the front section's design to the other sections, which processSample filters with,
// since it is given no coefficients.
void BitCrusher::copyPreFilterDesign() noexcept
{
    const auto design = preFilter.front().getDesign();

    for (size_t k = 1; k < preFilter.size(); ++k)
        preFilter[k].setDesign (design);
}

// The product is recomputed only when the clock changes, but the clamp to [1, 44100] runs on every
// call.
void BitCrusher::updateNormalisedRate (float clock) noexcept
{
    if (clock != lastRateClock)
    {
        normalisedRate = clock * rateScale;
        lastRateClock = clock;
    }

    normalisedRate = std::min (normalisedRate, 44100.0f);
    if (normalisedRate < 1.0f)
        normalisedRate = 1.0f;
}

void BitCrusher::updateCutoffs (float clock, float offset)
{
    // An offset change recomputes the factor and redesigns; a clock change alone only redesigns.
    // Both branches record the clock, so a sample that changes both retunes once.
    if (offset != lastOffset)
    {
        preFilterFactor = std::exp2 (offset - 0.24f);
        updateFilters (clock);
        lastOffset = offset;
        lastFilterClock = clock;
    }
    else if (clock != lastFilterClock)
    {
        updateFilters (clock);
        lastFilterClock = clock;
    }
}

// Example: 8 bits give 256 levels over -1 to 1, a step of 2/256 = 0.0078125. If 2^bits underflows
// to 0, the step becomes 1.
void BitCrusher::updateQuantiserStep (float bits) noexcept
{
    if (bits != lastBitDepth)
    {
        const float levels = std::exp2 (bits);
        quantiserStep = levels > 0.0f ? 2.0f / levels : 1.0f;
        lastBitDepth = bits;
    }
}

// holdPeriod is the number of samples per clock tick: at 48 kHz and an 11025 clock, normalisedRate
// ≈ 10129.7, so holdPeriod = 44100 / 10129.7 ≈ 4.354 and the phase grows by about 0.2297 per
// sample. It never falls below 1, so there is at most one tick per sample.
void BitCrusher::updateHoldPeriod() noexcept
{
    if (normalisedRate == holdRate)
        return;

    holdPeriod = std::max (44100.0f / normalisedRate, 1.0f);
    holdIncrement = 1.0f / holdPeriod;
    holdJitterBound = 1.0f / holdPeriod + holdPeriod;
    holdRate = normalisedRate;
}

// Advances every ramp exactly once, so each call is one sample of parameter time. updateHoldPeriod
// runs after updateNormalisedRate because it reads the rate just set.
BitCrusher::SampleSettings BitCrusher::advanceSettings()
{
    SampleSettings s;
    s.mix = reductionMix.getNextValue();
    s.jitterAmount = jitter.getNextValue();
    const float clock = clockRate.getNextValue();
    const float offset = preFilterOffset.getNextValue();
    s.bits = bitDepth.getNextValue();

    updateNormalisedRate (clock);
    updateCutoffs (clock, offset);

    // One draw per sample from the thread's generator, even without jitter.
    s.sharedDraw = jitterMode == 0 ? DspHelpers::threadRandom().nextFloat() : 0.0f;

    updateQuantiserStep (s.bits);
    updateHoldPeriod();

    s.quantiserStep = quantiserStep;
    s.holdPeriod = holdPeriod;
    s.increment = holdIncrement;
    s.jitterBound = holdJitterBound;
    // Below 2 bits the output is also scaled down, for example by 0.5 at 1 bit.
    s.levelScale = s.bits < 2.0f ? s.bits * 0.5f : 1.0f;
    return s;
}

// Pre-filters one frame in place; inputs holds one value per channel.
void BitCrusher::preFilterSamples (float* inputs, int channels) noexcept
{
    if (channels == 2)
    {
        // Both channels through the sections at once, one per SSE2 lane.
        __m128 pair = _mm_setr_ps (inputs[0], inputs[1], 0.0f, 0.0f);

        // Each section's output feeds the next; lanes 2 and 3 start at 0 and are dropped.
        for (auto& section : preFilter)
            pair = section.processStereo ({ pair }, preFilterPairCoefficients).v;

        alignas (16) float out[4];
        _mm_store_ps (out, pair);
        inputs[0] = out[0];
        inputs[1] = out[1];
        return;
    }

    // Other channel counts run each channel through every section, passing the channel index to
    // each section.
    for (int j = 0; j < channels; ++j)
        for (auto& section : preFilter)
            inputs[j] = section.processSample (inputs[j], j);
}

// Without jitter (an amount of 0, negative or NaN) a tick pulls the phase back by exactly 1.
// Otherwise, for example, amount 0.2 with a draw of 0.5 gives 1.1; in mode 1 each call takes its
// own draw, sqrt(r) - 0.5.
float BitCrusher::jitterFactor (const SampleSettings& s) noexcept
{
    if (! (s.jitterAmount > 0.0f))
        return 1.0f;

    const float draw = jitterMode == 0 ? s.sharedDraw : std::sqrt (ownRandom.nextFloat()) - 0.5f;
    return 1.0f + s.jitterAmount * draw;
}

// Example at 3 bits: the step is 0.25, so 0.3 gives 0.3 / 0.25 = 1.2, rounded to 1, then 0.25;
// -0.3 gives -0.25, because the sign is kept apart and halves round away from zero. The result is
// clipped to ±1 with clipToUnity, else to ±4.
float BitCrusher::quantise (float v, const SampleSettings& s) const noexcept
{
    if (! (s.bits < 16.0f))
        return v;

    const float clipLimit = clipToUnity ? 1.0f : 4.0f;
    const float sign = v < 0.0f ? -1.0f : 1.0f;
    float y = sign * ExactFloat::roundHalfAwayFromZero (std::abs (v) / s.quantiserStep) * s.quantiserStep;
    y = std::clamp (y, -clipLimit, clipLimit);
    return y * s.levelScale;
}

// Runs one channel for one sample: h is the input, pre-filtered or not, and g is the jitter factor
// that sets how far the phase drops at a tick.
float BitCrusher::processChannelSample (size_t c, float h, float g, const SampleSettings& s) noexcept
{
    auto& heldBank = heldBanks[c];
    auto& unreducedBank = unreducedBanks[c];
    heldBank.advance();
    unreducedBank.advance();

    phase[c] += s.increment;

    if (phase[c] >= 1.0f)
    {
        // The clock ticked tau samples ago: sample the input there, hold the
        // quantised value and enter its change at that fractional time.
        const float tau = DspHelpers::fusedMultiplyAdd (s.holdPeriod, phase[c], -s.holdPeriod);
        // Linear interpolation between this input and the previous one: h + tau × (previous - h).
        const float inputAtTick = DspHelpers::fusedMultiplyAdd (tau, previous[c] - h, h);
        const float y = quantise (inputAtTick, s);

        // The jitter factor is clamped to [0, jitterBound]; without jitter the phase drops by
        // exactly 1.
        phase[c] -= std::clamp (g, 0.0f, s.jitterBound);

        // Only the change of the held value enters the bank, at time tau, and held is updated
        // after it.
        heldBank.addStep (y - held[c], tau);
        held[c] = y;
    }

    // The unreduced path takes its change at this sample with no fractional delay. This runs even
    // at mix 1, which keeps the bank up to date for a later mix below 1.
    unreducedBank.addStepNow (h - previous[c]);
    previous[c] = h;

    const float heldPath = held[c] + heldBank.getOutput();

    // At full mix the unreduced bank's output is not needed.
    if (s.mix == 1.0f)
        return heldPath;

    const float unreducedPath = h + unreducedBank.getOutput();
    // Computes mix × (held - unreduced) + unreduced with one rounding: a mix of 0.25 gives one
    // quarter of the reduced path.
    return DspHelpers::fusedMultiplyAdd (s.mix, heldPath - unreducedPath, unreducedPath);
}

// Must run before preFilterPart and the sample loop of a part: it advances the ramps through the
// whole part and stores each sample's settings and a pointer to its pre-filter coefficients.
// partCoefficients[i + 1] holds the design of a retune at sample i, and [0] holds the one carried
// in.
void BitCrusher::prepareSettings (int numSamples)
{
    // Every sample's settings, and the pre-filter coefficients it runs with:
    // the carried ones until a retune, then those of the retune.
    partCoefficients[0] = preFilterPairCoefficients;
    const auto* coefficients = &partCoefficients[0];
    std::array<float, partLength> cutoffs;
    std::array<int, partLength> retunedAt;
    int numRetunes = 0;

    // While designs are deferred, updateFilters records the cut-off instead of designing, so a
    // part's designs are worked out in groups of four afterwards.
    deferPreFilterDesigns = true;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto retunes = preFilterRetunes;
        partSettings[(size_t) i] = advanceSettings();

        if (preFilterRetunes != retunes)
        {
            cutoffs[(size_t) numRetunes] = deferredCutoff;
            retunedAt[(size_t) numRetunes++] = i;
            // Samples from here on use this retune's slot, which designRetunes fills below.
            coefficients = &partCoefficients[(size_t) i + 1];
        }

        partCoefficientsOfSample[(size_t) i] = coefficients;
    }

    deferPreFilterDesigns = false;
    // Fills the slots the pointers already refer to; a part without retunes designs nothing.
    designRetunes (cutoffs.data(), retunedAt.data(), numRetunes);
}

// The last group is padded by repeating its final cut-off: two retunes give {c0, c1, c1, c1}, and
// only the first two designs are kept.
void BitCrusher::designRetunes (const float* cutoffs, const int* retunedAt, int numRetunes) noexcept
{
    // What setParameters would give for each retune, four side by side.
    using Filter = Harmolant::BiquadFilter<float>;
    auto& front = preFilter.front();
    Filter::Coefficients designs[4];

    for (int r = 0; r < numRetunes; r += 4)
    {
        const int count = std::min (4, numRetunes - r);
        const float four[4] = { cutoffs[r], cutoffs[r + std::min (1, count - 1)], cutoffs[r + std::min (2, count - 1)],
                                cutoffs[r + std::min (3, count - 1)] };
        front.coefficientsOfFour (four, preFilterQ, designs);

        for (int j = 0; j < count; ++j)
            partCoefficients[(size_t) retunedAt[r + j] + 1] = Filter::pairCoefficientsOf (designs[j]);

        // After the last group the front section takes the last design, matching what
        // setParameters would have left, and its coefficients carry into the next part.
        if (r + count == numRetunes)
        {
            auto design = front.getDesign();
            design.frequency = four[count - 1];
            design.q = preFilterQ;
            design.coefficients = designs[count - 1];
            front.setDesign (design);
            preFilterPairCoefficients = partCoefficients[(size_t) retunedAt[numRetunes - 1] + 1];
        }
    }
}

// Writes the filtered part to partFiltered and leaves the inputs untouched.
void BitCrusher::preFilterPart (const float* left, const float* right, int numSamples) noexcept
{
    // A skewed pass through the sections: at step t, section k filters sample
    // t - k, which section k - 1 filtered at step t - 1. Every section still
    // filters its samples in order with their own coefficients, but the
    // sections of one step do not wait for each other.
    constexpr int numSections = preFilterSectionCount;
    // carried[k] holds section k's output from the previous step until section k + 1 reads it.
    __m128 carried[numSections];
    float* outLeft = partFiltered[0].data();
    float* outRight = partFiltered[1].data();
    auto* sections = preFilter.data();
    const auto* const* coefficients = partCoefficientsOfSample.data();

    Harmolant::Stagger::runEachStep<numSections> (numSamples, [&] (int t, auto every)
    {
        // From the last section down, each working on its sample if it has one.
        for (int k = numSections - 1; k >= 0; --k)
        {
            // At full steps every section works, so this test drops out at compile time.
            if (! (decltype (every)::value || Harmolant::Stagger::works (k, t, numSamples)))
                continue;

            const int i = Harmolant::Stagger::sampleOf (k, t);
            // Because the loop runs down from the last section, section k reads carried[k - 1]
            // before section k - 1 overwrites it with this step's output.
            const __m128 in = k == 0 ? _mm_setr_ps (left[i], right[i], 0.0f, 0.0f) : carried[k - 1];
            // Each sample uses its own coefficients, so a retune within a part takes effect at
            // exactly its sample in every section.
            carried[k] = sections[k].processStereo ({ in }, *coefficients[i]).v;
        }

        // Only from step numSections - 1 onwards does the last section hold a finished sample.
        if (t >= Harmolant::Stagger::lag (numSections))
            Harmolant::StereoPair<float> { carried[numSections - 1] }.storeAt (outLeft, outRight, Harmolant::Stagger::sampleOf (numSections - 1, t));
    });
}

// Gives the results of two processChannelSample calls but computes the tick's unit step once, with
// unitStepAt, and hands it to both banks.
void BitCrusher::processSamplePair (float hLeft, float hRight, float g, const SampleSettings& s, float& left, float& right) noexcept
{
    // processChannelSample on both channels, whose phases are equal and stay so.
    const float h[2] = { hLeft, hRight };
    float out[2];

    for (size_t c = 0; c < 2; ++c)
    {
        heldBanks[c].advance();
        unreducedBanks[c].advance();
    }

    phase[0] += s.increment;
    // Copying keeps phase[1] bit-equal to phase[0], which processStereoPart checks on the next
    // sample.
    phase[1] = phase[0];

    if (phase[0] >= 1.0f)
    {
        const float tau = DspHelpers::fusedMultiplyAdd (s.holdPeriod, phase[0], -s.holdPeriod);
        const auto step = heldBanks[0].unitStepAt (tau);

        for (size_t c = 0; c < 2; ++c)
        {
            const float inputAtTick = DspHelpers::fusedMultiplyAdd (tau, previous[c] - h[c], h[c]);
            const float y = quantise (inputAtTick, s);
            heldBanks[c].addStep (y - held[c], step);
            held[c] = y;
        }

        phase[0] -= std::clamp (g, 0.0f, s.jitterBound);
        phase[1] = phase[0];
    }

    for (size_t c = 0; c < 2; ++c)
    {
        unreducedBanks[c].addStepNow (h[c] - previous[c]);
        previous[c] = h[c];

        const float heldPath = held[c] + heldBanks[c].getOutput();

        if (s.mix == 1.0f)
        {
            out[c] = heldPath;
        }
        else
        {
            const float unreducedPath = h[c] + unreducedBanks[c].getOutput();
            out[c] = DspHelpers::fusedMultiplyAdd (s.mix, heldPath - unreducedPath, unreducedPath);
        }
    }

    left = out[0];
    right = out[1];
}

// prepareSettings must run first, because preFilterPart reads the per-sample coefficient pointers
// and the loop reads the stored settings.
void BitCrusher::processStereoPart (float* left, float* right, int numSamples)
{
    prepareSettings (numSamples);

    const float* filteredLeft = left;
    const float* filteredRight = right;

    // Without the pre-filter, samples are read straight from the buffer, which the loop overwrites
    // in place one sample at a time.
    if (preFilterEnabled)
    {
        preFilterPart (left, right, numSamples);
        filteredLeft = partFiltered[0].data();
        filteredRight = partFiltered[1].data();
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const auto& settings = partSettings[(size_t) i];
        const float hLeft = filteredLeft[i];
        const float hRight = filteredRight[i];
        // Two calls: in mode 0 both return the factor of the shared draw; in mode 1 each channel
        // gets its own draw, which can split the clocks.
        const float gLeft = jitterFactor (settings);
        const float gRight = jitterFactor (settings);

        // With the jitter drawn once for both channels their clocks tick
        // together: the tick's time and unit step serve both.
        if (phase[0] == phase[1] && gLeft == gRight)
        {
            processSamplePair (hLeft, hRight, gLeft, settings, left[i], right[i]);
        }
        else
        {
            // Channels that have diverged run separately, each with its own phase, tau and unit
            // step.
            left[i] = processChannelSample (0, hLeft, gLeft, settings);
            right[i] = processChannelSample (1, hRight, gRight, settings);
        }
    }

    // The last sample's pointer differs from slot 0 only if the part retuned; then the other
    // sections take the front's new design.
    if (partCoefficientsOfSample[(size_t) numSamples - 1] != &partCoefficients[0])
        copyPreFilterDesign();
}

// Serves one channel, or two with the post filter on; channels is at most 2, the size of filtered.
void BitCrusher::processSampleBySample (float* const* data, int channels, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
    {
        const auto retunes = preFilterRetunes;
        const auto settings = advanceSettings();

        // On this path the retune was designed at once, so it is spread to all sections before
        // this sample is filtered.
        if (preFilterRetunes != retunes)
            copyPreFilterDesign();

        float filtered[2] = { 0.0f, 0.0f };
        for (int j = 0; j < channels; ++j)
            filtered[j] = data[j][i];

        if (preFilterEnabled)
            preFilterSamples (filtered, channels);

        for (int j = 0; j < channels; ++j)
        {
            // Drawn for each channel, as on the stereo path.
            const float g = jitterFactor (settings);
            float w = processChannelSample (static_cast<size_t> (j), filtered[j], g, settings);

            // The post filter changes w in place.
            if (postFilterEnabled)
                postFilter.processSample (w, j);

            data[j][i] = w;
        }
    }
}

void BitCrusher::process (juce::AudioBuffer<float>& buffer)
{
    // Below 44100 Hz the buffer passes through unchanged.
    if (sampleRate < 44100)
        return;

    // At most two channels are processed, and no more than were prepared; any other channels pass
    // through.
    const int channels = std::min ({ buffer.getNumChannels(), numChannels, 2 });
    const int numSamples = buffer.getNumSamples();
    float* const* data = buffer.getArrayOfWritePointers();

    // The post filter follows the clock sample by sample, and a single
    // channel has no partner lane: both take the sample-by-sample path.
    if (channels != 2 || postFilterEnabled)
    {
        processSampleBySample (data, channels, numSamples);
        return;
    }

    // Parts hold at most partLength samples, the size of the per-part settings and coefficient
    // arrays; the last part takes the remainder.
    for (int start = 0; start < numSamples; start += partLength)
        processStereoPart (data[0] + start, data[1] + start, std::min (partLength, numSamples - start));
}
