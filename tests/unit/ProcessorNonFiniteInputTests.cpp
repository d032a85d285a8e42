// Non-finite input (a fault upstream): NaN and infinite samples count as
// silence. The output stays finite throughout and, once the latency and
// 50 ms have passed after the fault, equals the output of the same programme
// with zeros in the faulty samples' place.
#include "ProcessorTestHelpers.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace
{
using ProcessorTest::setParameter;

const char* const modeNames[] = { "Egg", "Chicken", "Fish", "Mushroom", "Pizza" };

constexpr int sampleRate = 48000;
constexpr int blockSize = 256;
constexpr int faultBlock = 40;  // about 0.2 s in, the engine running
constexpr int numBlocks = 100;

enum class Path
{
    processed,      // the fault reaches the processing
    bypassed,       // the plug-in is bypassed during the fault
    switchingIn,    // bypass is switched on in the faulty block
    switchingOut    // bypassed before, switched off in the faulty block
};

struct FaultCase
{
    const char* name;
    float value;
    bool wholeBlock;   // else one sample in the middle of the block
    bool left, right;  // the channels that hold the fault
    Path path;
};

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

const FaultCase faultCases[] = {
    { "NanSample", nan, false, true, true, Path::processed },
    { "InfBlock", inf, true, true, true, Path::processed },
    { "MinusInfBlockLeft", -inf, true, true, false, Path::processed },
    { "NanBlockRight", nan, true, false, true, Path::processed },
    { "InfSampleLeft", inf, false, true, false, Path::processed },
    { "MinusInfSample", -inf, false, true, true, Path::processed },
    { "NanBlockBypassed", nan, true, true, true, Path::bypassed },
    { "InfSampleLeftBypassed", inf, false, true, false, Path::bypassed },
    { "MinusInfBlockSwitchingIn", -inf, true, true, true, Path::switchingIn },
    { "NanBlockSwitchingOut", nan, true, true, true, Path::switchingOut },
};

void PrintTo (const FaultCase& fault, std::ostream* os)
{
    *os << fault.name;
}

bool bypassedAt (Path path, int block)
{
    switch (path)
    {
        case Path::processed: return false;
        case Path::bypassed: return block >= faultBlock - 10 && block < faultBlock + 10;
        case Path::switchingIn: return block >= faultBlock;
        case Path::switchingOut: return block < faultBlock;
    }
    return false;
}

// The whole output of one run, the faulty samples holding the given value.
juce::AudioBuffer<float> render (int mode, const FaultCase& fault, float faultValue)
{
    auto p = ProcessorTest::makeProcessor();
    p->seedRandomSourcesForTesting (5);
    setParameter (*p, Parameters::mode, (float) mode);
    setParameter (*p, Parameters::bake, 60.0f);
    setParameter (*p, Parameters::modulation, 60.0f);
    setParameter (*p, Parameters::noise, 40.0f);
    p->prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> output (2, numBlocks * blockSize);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;

    for (int b = 0; b < numBlocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (ch, i, ProcessorTest::testSignal (ch, (int64_t) b * blockSize + i));

        if (b == faultBlock)
            for (int ch = 0; ch < 2; ++ch)
                if (ch == 0 ? fault.left : fault.right)
                    for (int i = fault.wholeBlock ? 0 : blockSize / 2; i < (fault.wholeBlock ? blockSize : blockSize / 2 + 1); ++i)
                        block.setSample (ch, i, faultValue);

        if (bypassedAt (fault.path, b))
            p->processBlockBypassed (block, midi);
        else
            p->processBlock (block, midi);

        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, b * blockSize, block, ch, 0, blockSize);
    }
    return output;
}

class NonFiniteInput : public ::testing::TestWithParam<FaultCase>
{
};

TEST_P (NonFiniteInput, CountsAsSilenceInEveryMode)
{
    const auto& fault = GetParam();

    for (int mode = 0; mode < 5; ++mode)
    {
        const auto faulty = render (mode, fault, fault.value);
        const auto clean = render (mode, fault, 0.0f);

        auto prepared = ProcessorTest::makeProcessor();
        prepared->prepareToPlay (sampleRate, blockSize);
        const int latency = prepared->getLatencySamples();
        const int recoveredFrom = (faultBlock + 1) * blockSize + latency + sampleRate / 20;
        int firstNonFinite = -1, lastDifferent = -1;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < faulty.getNumSamples(); ++i)
            {
                const float a = faulty.getSample (ch, i), b = clean.getSample (ch, i);
                if (! std::isfinite (a) && firstNonFinite < 0)
                    firstNonFinite = i;
                if (std::memcmp (&a, &b, sizeof a) != 0)
                    lastDifferent = std::max (lastDifferent, i);
            }

        EXPECT_EQ (firstNonFinite, -1) << modeNames[mode];
        EXPECT_LT (lastDifferent, recoveredFrom) << modeNames[mode] << ": the output differs from the one with zeros";
    }
}

INSTANTIATE_TEST_SUITE_P (Processor, NonFiniteInput, ::testing::ValuesIn (faultCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace
