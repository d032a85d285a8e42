// Golden renders: the whole processor in every mode at 44.1, 48 and 96 kHz,
// with its parameters held and automated, at several block sizes, compared
// bit for bit (through FNV-1a hashes of the output's float bit patterns) with
// the references in GoldenRenderHashes.txt. Any change to what the processor
// computes fails here; a change meant to keep the output must pass unchanged.
//
// To rewrite the references (only for an intended change of the output):
//     TOLP_GOLDEN_RECORD=1 build/tests/tolp_tests --gtest_filter='GoldenRender*'
#include "ProcessorTestHelpers.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
const std::string referencePath = TOLP_SOURCE_DIR "/tests/unit/GoldenRenderHashes.txt";

const char* const modeNames[] = { "Egg", "Chicken", "Fish", "Mushroom", "Pizza" };

// The programme's sections, in seconds: tones, noise, silence, and tones
// and noise again. The silence lasts until the output has died away and the
// silent-block skip has started (the held settings leave a long noise tail).
const char* const sectionNames[] = { "tones", "noise", "silence", "return" };
constexpr int numSections = 4;
constexpr double noiseStart = 0.2, silenceStart = 0.4;
constexpr double returnLength = 0.2;
constexpr double heldReturnStart = 2.2, automatedReturnStart = 1.4;

// Nothing moves in the automated run from the start of the silence until the
// mode changes while silence is skipped.
constexpr double holdStart = 0.42, holdEnd = 1.2;

struct GoldenCase
{
    int mode;
    int sampleRate;
    bool automated;
    int noiseMode;            // for the held run; the automated run alternates
    int preparedBlockSize;
    std::vector<int> hostBlocks; // cycled; may exceed the prepared size or be 0

    double sectionStart (int section) const
    {
        const double starts[] = { 0.0, noiseStart, silenceStart, automated ? automatedReturnStart : heldReturnStart };
        return starts[section];
    }

    double length() const { return sectionStart (numSections - 1) + returnLength; }
};

std::string caseName (const GoldenCase& c)
{
    std::string name = std::string (modeNames[c.mode]) + (c.automated ? "_automated_" : "_static_");
    name += c.sampleRate == 44100 ? "44k1" : std::to_string (c.sampleRate / 1000) + "k";
    name += "_prepared" + std::to_string (c.preparedBlockSize) + "_blocks";
    for (const int size : c.hostBlocks)
        name += "_" + std::to_string (size);
    if (! c.automated)
        name += c.noiseMode == 0 ? "_noiseBefore" : "_noiseAfter";
    return name;
}

std::vector<GoldenCase> goldenCases()
{
    // Per mode: the held run at each rate with both noise placements; the
    // automated run at each rate; then blocks of 1 sample, host blocks longer
    // than the prepared size (sliced) and a host that varies its block size
    // (empty blocks included).
    std::vector<GoldenCase> cases;
    for (int mode = 0; mode < 5; ++mode)
    {
        cases.push_back ({ mode, 44100, false, 0, 512, { 512 } });
        cases.push_back ({ mode, 48000, false, 1, 333, { 333 } });
        cases.push_back ({ mode, 96000, false, 0, 64, { 64 } });
        cases.push_back ({ mode, 44100, true, 0, 64, { 64 } });
        cases.push_back ({ mode, 48000, true, 0, 512, { 512 } });
        cases.push_back ({ mode, 96000, true, 0, 333, { 333 } });
        cases.push_back ({ mode, 48000, true, 0, 1, { 1 } });
        cases.push_back ({ mode, 44100, true, 0, 256, { 1000 } });
        cases.push_back ({ mode, 48000, true, 0, 512, { 1, 7, 512, 0, 64, 1100, 333, 3 } });
    }
    return cases;
}

// Tones turning hot enough for the input limiter, white noise with a loud
// burst, silence, then tones and noise again.
juce::AudioBuffer<float> makeProgramme (const GoldenCase& c)
{
    const int sampleRate = c.sampleRate;
    const int length = (int) std::lround (c.length() * sampleRate);
    juce::AudioBuffer<float> buffer (2, length);
    juce::Random noise (20240613);
    constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;

    for (int i = 0; i < length; ++i)
    {
        const double t = (double) i / sampleRate;
        const double left = 0.7 * std::sin (twoPi * 110.0 * t) + 0.3 * std::sin (twoPi * 2750.0 * t);
        const double right = 0.6 * std::sin (twoPi * 165.0 * t + 0.5) + 0.4 * std::sin (twoPi * 5500.0 * t);
        const double n0 = 2.0 * noise.nextFloat() - 1.0;
        const double n1 = 2.0 * noise.nextFloat() - 1.0;
        double l = 0.0, r = 0.0;

        if (t < noiseStart)
        {
            const double level = t < 0.15 ? 0.4 : 1.8;
            l = level * left;
            r = level * right;
        }
        else if (t < silenceStart)
        {
            const double level = (t >= 0.3 && t < 0.33) ? 1.5 : 0.3;
            l = level * n0;
            r = level * n1;
        }
        else if (t >= c.sectionStart (3))
        {
            l = 0.3 * left + 0.1 * n0;
            r = 0.3 * right + 0.1 * n1;
        }

        buffer.setSample (0, i, (float) l);
        buffer.setSample (1, i, (float) r);
    }
    return buffer;
}

// The held settings, or the automation at time t: all seven parameters move
// (held still through the silent stretch), the mode switches (once during a
// fade, once while silence is skipped) and the noise placement alternates.
void applyParameters (P& p, const GoldenCase& c, double t)
{
    using ProcessorTest::setParameter;

    if (! c.automated)
    {
        setParameter (p, Parameters::mode, (float) c.mode);
        setParameter (p, Parameters::bake, 60.0f);
        setParameter (p, Parameters::modulation, 60.0f);
        setParameter (p, Parameters::noise, 50.0f);
        setParameter (p, Parameters::noiseMode, (float) c.noiseMode);
        setParameter (p, Parameters::lowCut, 80.0f);
        setParameter (p, Parameters::highCut, 12000.0f);
        return;
    }

    const double at = (t >= holdStart && t < holdEnd) ? holdStart : t;
    constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;
    const auto sweep = [&] (double rate, double phase) { return std::sin (twoPi * rate * at + phase); };
    // 0 to 1, resting at both ends for a while.
    const auto unit = [&] (double rate, double phase) { return juce::jlimit (0.0, 1.0, 0.5 + 0.6 * sweep (rate, phase)); };

    int mode = c.mode;
    if (at >= 1.5)
        mode = c.mode;
    else if (at >= holdEnd)
        mode = c.mode + 3;
    else if (at >= 0.31)
        mode = c.mode + 4;
    else if (at >= 0.30)
        mode = c.mode + 2;
    else if (at >= 0.12)
        mode = c.mode + 1;

    setParameter (p, Parameters::mode, (float) (mode % 5));
    setParameter (p, Parameters::bake, (float) (100.0 * unit (1.3, 0.0)));
    setParameter (p, Parameters::modulation, (float) (100.0 * unit (0.9, 1.0)));
    setParameter (p, Parameters::noise, (float) (100.0 * unit (2.1, 2.0)));
    setParameter (p, Parameters::noiseMode, (float) ((int) (at / 0.15) % 2));
    setParameter (p, Parameters::lowCut, (float) (30.0 * std::pow (2500.0 / 30.0, unit (0.7, 3.0))));
    setParameter (p, Parameters::highCut, (float) (300.0 * std::pow (20000.0 / 300.0, unit (1.7, 0.3))));
}

// FNV-1a 64 over the bit patterns of both channels, sample by sample.
struct Fnv1a
{
    std::uint64_t value = 14695981039346656037ull;

    void add (float sample) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &sample, sizeof (bits));
        for (int byte = 0; byte < 4; ++byte)
        {
            value ^= (bits >> (8 * byte)) & 0xffu;
            value *= 1099511628211ull;
        }
    }
};

struct Render
{
    std::vector<std::uint64_t> sectionHashes;
    bool skippedSilence = false;
    int engineRestarts = 0;
};

Render render (const GoldenCase& c)
{
    auto p = ProcessorTest::makeProcessor();
    p->seedRandomSourcesForTesting (1);
    applyParameters (*p, c, 0.0);
    p->prepareToPlay (c.sampleRate, c.preparedBlockSize);

    auto audio = makeProgramme (c);
    const int length = audio.getNumSamples();
    float* const channels[2] = { audio.getWritePointer (0), audio.getWritePointer (1) };
    juce::MidiBuffer midi;
    Render result;

    for (int start = 0, k = 0; start < length; ++k)
    {
        if (c.automated)
            applyParameters (*p, c, (double) start / c.sampleRate);

        const int size = std::min (c.hostBlocks[(size_t) k % c.hostBlocks.size()], length - start);
        juce::AudioBuffer<float> block (channels, 2, start, size);
        p->processBlock (block, midi);
        result.skippedSilence = result.skippedSilence || p->isSkippingSilence();
        start += size;
    }
    result.engineRestarts = p->getEngineRestartCount();

    for (int s = 0; s < numSections; ++s)
    {
        const int from = (int) std::lround (c.sectionStart (s) * c.sampleRate);
        const int to = s + 1 < numSections ? (int) std::lround (c.sectionStart (s + 1) * c.sampleRate) : length;
        Fnv1a hash;
        for (int i = from; i < to; ++i)
        {
            hash.add (channels[0][i]);
            hash.add (channels[1][i]);
        }
        result.sectionHashes.push_back (hash.value);
    }
    return result;
}

std::string toHex (std::uint64_t value)
{
    char text[17];
    std::snprintf (text, sizeof (text), "%016llx", (unsigned long long) value);
    return text;
}

// Reference file: one line per case, "<case> <section>=<hash> ...".
std::map<std::string, std::vector<std::uint64_t>> readReferences()
{
    std::map<std::string, std::vector<std::uint64_t>> references;
    std::ifstream file (referencePath);
    std::string line;
    while (std::getline (file, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields (line);
        std::string name, field;
        fields >> name;
        auto& hashes = references[name];
        while (fields >> field)
            hashes.push_back (std::stoull (field.substr (field.find ('=') + 1), nullptr, 16));
    }
    return references;
}

bool recording()
{
    const char* value = std::getenv ("TOLP_GOLDEN_RECORD");
    return value != nullptr && std::strcmp (value, "1") == 0;
}

class GoldenRender : public testing::TestWithParam<GoldenCase>
{
public:
    static std::map<std::string, std::vector<std::uint64_t>>& recorded()
    {
        static std::map<std::string, std::vector<std::uint64_t>> hashes;
        return hashes;
    }

    // Record mode: merges the cases run into the reference file, in table order.
    static void TearDownTestSuite()
    {
        if (! recording() || recorded().empty())
            return;

        auto references = readReferences();
        for (const auto& [name, hashes] : recorded())
            references[name] = hashes;

        std::ofstream file (referencePath, std::ios::trunc);
        file << "# Golden render hashes: FNV-1a 64 over the output's float bits, per programme section.\n"
                "# Written by GoldenRenderTests.cpp with TOLP_GOLDEN_RECORD=1; never edit by hand.\n";
        for (const auto& c : goldenCases())
        {
            const auto found = references.find (caseName (c));
            if (found == references.end())
                continue;
            file << found->first;
            for (size_t s = 0; s < found->second.size(); ++s)
                file << ' ' << sectionNames[s] << '=' << toHex (found->second[s]);
            file << '\n';
        }
        recorded().clear();
    }
};

TEST_P (GoldenRender, OutputMatchesReference)
{
    const auto& c = GetParam();
    const auto name = caseName (c);
    const auto result = render (c);

    // The programme reaches what it is there for: the skip and the restart after it.
    EXPECT_TRUE (result.skippedSilence) << name;
    EXPECT_GE (result.engineRestarts, 2) << name;

    if (recording())
    {
        recorded()[name] = result.sectionHashes;
        return;
    }

    static const auto references = readReferences();
    const auto found = references.find (name);
    ASSERT_NE (found, references.end()) << "No reference for " << name << " in " << referencePath
                                        << "; record with TOLP_GOLDEN_RECORD=1";
    ASSERT_EQ (found->second.size(), result.sectionHashes.size()) << name;

    for (int s = 0; s < numSections; ++s)
    {
        if (found->second[(size_t) s] != result.sectionHashes[(size_t) s])
        {
            ADD_FAILURE() << "Output of " << name << " differs from the reference, first in section \""
                          << sectionNames[s] << "\" (from " << juce::String (c.sectionStart (s), 2) << " s): "
                          << toHex (result.sectionHashes[(size_t) s]) << " instead of "
                          << toHex (found->second[(size_t) s]);
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (EveryMode, GoldenRender, testing::ValuesIn (goldenCases()),
                          [] (const testing::TestParamInfo<GoldenCase>& param) { return caseName (param.param); });
} // namespace
