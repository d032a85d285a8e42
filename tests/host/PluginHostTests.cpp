// What a VST3 host sees of the built TOLP.vst3, loaded through the same
// hosting code as the offline renderer.
#include "Vst3TestSupport.h"
#include "hosting/DemoClip.h"
#include "support/BusLayoutCases.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <juce_audio_processors/format_types/VST3_SDK/pluginterfaces/base/ipluginbase.h>
#pragma GCC diagnostic pop

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <cmath>
#include <limits>

using namespace TolpHosting;
using namespace Vst3Test;

TEST (PluginHost, IdentityAsAHostReadsIt)
{
    juce::String error;
    const auto description = describeVst3 (bundle(), error);
    // The name is asserted rather than expected, so if the bundle could not be described the
    // remaining fields are not compared against an empty description, and the loader's error text
    // is printed.
    ASSERT_EQ (description.name, "TOLP") << error;
    EXPECT_EQ (description.manufacturerName, "Quorle Audio");
    EXPECT_EQ (description.version, "1.1.4");
    EXPECT_EQ (description.category, "Fx|Modulation");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);
}

TEST (PluginHost, FactoryClassesCarryTheCodes)
{
    // The library is looked up at the x86_64 Linux path inside the bundle, so this test finds it
    // only on that layout.
    const auto library = bundle().getChildFile ("Contents/x86_64-linux/TOLP.so");
    // RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here with
    // dlerror's text; RTLD_LOCAL keeps the plugin's symbols out of the process-wide namespace.
    void* handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (handle, nullptr) << dlerror();

    using ModuleEntry = bool (*) (void*);
    using GetFactory = Steinberg::IPluginFactory* (*)();
    // A Linux VST3 module must have ModuleEntry called with its handle before its factory is used,
    // and ModuleExit after the factory is released; the steps below keep that order.
    auto entry = reinterpret_cast<ModuleEntry> (dlsym (handle, "ModuleEntry"));
    auto exitModule = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory"));
    ASSERT_NE (entry, nullptr);
    ASSERT_NE (exitModule, nullptr);
    ASSERT_NE (getFactory, nullptr);
    ASSERT_TRUE (entry (handle));

    auto* factory = getFactory();
    ASSERT_NE (factory, nullptr);
    Steinberg::PFactoryInfo factoryInfo;
    ASSERT_EQ (factory->getFactoryInfo (&factoryInfo), Steinberg::kResultOk);
    EXPECT_STREQ (factoryInfo.vendor, "Quorle Audio");

    // IPluginFactory2 is queried because its PClassInfo2 carries subcategories, version and
    // vendor, which plain PClassInfo lacks; the reference it adds is released at the end.
    Steinberg::IPluginFactory2* factory2 = nullptr;
    ASSERT_EQ (factory->queryInterface (Steinberg::IPluginFactory2::iid, reinterpret_cast<void**> (&factory2)), Steinberg::kResultOk);

    // Classes are keyed by category, so a map count can only be 0 or 1, and the two count checks
    // show that each kind is present.
    std::map<std::string, Steinberg::PClassInfo2> classes;
    for (int i = 0; i < factory2->countClasses(); ++i)
    {
        Steinberg::PClassInfo2 info;
        ASSERT_EQ (factory2->getClassInfo2 (i, &info), Steinberg::kResultOk);
        classes[info.category] = info;
    }
    ASSERT_EQ (classes.count ("Audio Module Class"), 1u);
    ASSERT_EQ (classes.count ("Component Controller Class"), 1u);

    const auto& module = classes["Audio Module Class"];
    EXPECT_STREQ (module.name, "TOLP");
    EXPECT_STREQ (module.subCategories, "Fx|Modulation");
    EXPECT_STREQ (module.version, "1.1.4");
    EXPECT_STREQ (module.vendor, "Quorle Audio");
    // Both the processor class and the controller class must carry the codes in the last 8 of the
    // 16 identifier bytes, compared as text.
    for (const auto& [category, info] : classes)
    {
        // The class identifiers end in the manufacturer and product codes.
        const std::string tail (reinterpret_cast<const char*> (info.cid) + 8, 8);
        EXPECT_EQ (tail, "QRLETOLP") << category;
    }

    // The references are released in reverse order of acquisition, then ModuleExit runs before
    // dlclose so the module tears down while its code is still mapped.
    factory2->release();
    factory->release();
    exitModule();
    dlclose (handle);
}

TEST (PluginHost, SevenParametersWithNamesRangesDefaultsAndTexts)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    struct Case { const char* id; const char* name; const char* defaultText; const char* label;
                  std::vector<juce::String> choices; double start, end; };
    // Rows are in the order getParameters() returns them and are matched by index, so reordering
    // the plugin's parameters fails here even when the ids are unchanged; start and end are unused
    // for choice rows.
    const Case cases[] = {
        { "mode", "Mode", "Pizza", "", { "Egg", "Chicken", "Fish", "Mushroom", "Pizza" }, 0, 0 },
        { "bake", "Bake", "0", "%", {}, 0, 100 },
        { "modulation", "Modulation", "0", "%", {}, 0, 100 },
        { "noise", "Noise", "0", "%", {}, 0, 100 },
        { "noiseMode", "Noise Mode", "Before Filter", "", { "Before Filter", "After Filter" }, 0, 0 },
        { "lowCut", "Low Cut", "30", "hz", {}, 30, 2500 },
        { "highCut", "High Cut", "20000", "hz", {}, 300, 20000 },
    };

    const auto& parameters = plugin->getParameters();
    // Parameters after the first seven are allowed; only the first seven are checked.
    ASSERT_GE (parameters.size(), 7);
    for (int i = 0; i < 7; ++i)
    {
        const auto& c = cases[i];
        auto& parameter = *parameters[i];
        EXPECT_EQ (parameter.getName (100), c.name);
        EXPECT_EQ (parameterId (parameter), c.id);
        EXPECT_EQ (parameter.getLabel(), c.label) << c.id;
        EXPECT_EQ (parameter.getText (parameter.getDefaultValue(), 100), c.defaultText) << c.id;
        EXPECT_TRUE (parameter.isAutomatable()) << c.id;
        // An empty choice list marks a numeric parameter, whose range is compared; otherwise the
        // choice names are compared in order.
        if (c.choices.empty())
        {
            EXPECT_EQ (numericRange (parameter), juce::Range<double> (c.start, c.end)) << c.id;
        }
        else
        {
            EXPECT_EQ (choiceNames (parameter), juce::StringArray (c.choices.data(), (int) c.choices.size())) << c.id;
        }
    }

    // Value texts round to whole numbers, halves to even.
    auto* bake = findParameter (*plugin, "bake");
    // Bake spans 0 to 100, so 0.125 is 12.5 and rounds down to the even 12, 0.135 is 13.5 and
    // rounds up to 14, and 0.995 is 99.5 and rounds up to 100.
    const std::pair<float, const char*> texts[] = { { 0.125f, "12" }, { 0.135f, "14" }, { 0.995f, "100" }, { 0.5f, "50" } };
    for (auto [value, text] : texts)
        EXPECT_EQ (bake->getText (value, 100), text) << value;
    // A linear 30 to 2500 range would give 1265 at the midpoint; 648 is expected, so the low-cut
    // mapping is not linear.
    EXPECT_EQ (findParameter (*plugin, "lowCut")->getText (0.5f, 100), "648");
}

TEST (PluginHost, LatencyByRate)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    // One instance is prepared and released at each rate in turn, so each reading reflects only
    // the latest prepare.
    const std::pair<double, int> cases[] = { { 44100.0, 168 }, { 48000.0, 176 }, { 96000.0, 360 } };
    for (auto [rate, latency] : cases)
    {
        prepare (*plugin, rate, 512);
        EXPECT_EQ (plugin->getLatencySamples(), latency) << rate;
        plugin->releaseResources();
    }
}

TEST (PluginHost, AcceptedBusLayouts)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    BusLayoutCases::expectStereoOutputOnly (*plugin);
}

TEST (PluginHost, StateRoundTrip)
{
    auto source = load();
    ASSERT_NE (source, nullptr);
    // Every value differs from its default in the previous test (Fish against Pizza, 9000 against
    // 20000 and so on), so a restore that left defaults would fail the comparison.
    setParametersAndApply (*source, { { "mode", "Fish" }, { "bake", "70" }, { "modulation", "12.5" }, { "noise", "33" },
                                      { "noiseMode", "After Filter" }, { "lowCut", "120" }, { "highCut", "9000" } });

    juce::MemoryBlock state;
    source->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    // A fresh instance, so nothing reaches it but the state block.
    auto target = load();
    ASSERT_NE (target, nullptr);
    target->setStateInformation (state.getData(), (int) state.getSize());

    for (int i = 0; i < 7; ++i)
    {
        auto* a = source->getParameters()[i];
        auto* b = target->getParameters()[i];
        // Each parameter must match both in displayed text and in normalised value within 1e-6.
        EXPECT_EQ (b->getText (b->getValue(), 100), a->getText (a->getValue(), 100)) << a->getName (100);
        EXPECT_NEAR (b->getValue(), a->getValue(), 1.0e-6f) << a->getName (100);
    }
    EXPECT_EQ (target->getParameters()[0]->getCurrentValueAsText(), "Fish");
}

TEST (PluginHost, FiniteOutputAtEveryRateAndBlockSize)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    // Non-zero bake, modulation and noise make those processing paths run in every render.
    setParameter (*plugin, "bake", "80");
    setParameter (*plugin, "modulation", "60");
    setParameter (*plugin, "noise", "50");

    // Every rate meets every block size, from a single sample and the odd 13 up to 4096.
    for (double rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        const auto clip = makeDemoClip (rate, 0.3);
        for (int block : { 1, 13, 64, 512, 4096 })
        {
            RenderSettings settings;
            settings.sampleRate = rate;
            settings.blockSize = block;
            const auto output = render (*plugin, clip, settings);
            float peak = 0.0f;
            bool finite = true;
            // Only the two output channels are scanned; any non-finite sample makes finite false
            // for the whole render.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < output.getNumSamples(); ++i)
                {
                    const auto s = output.getSample (ch, i);
                    finite = finite && std::isfinite (s);
                    peak = std::max (peak, std::abs (s));
                }
            EXPECT_TRUE (finite) << rate << " Hz, block " << block;
            // The peak must stay at or below full scale and above 0.01, so the output neither
            // exceeds the ceiling nor falls silent.
            EXPECT_LE (peak, 1.0f) << rate << " Hz, block " << block;
            EXPECT_GT (peak, 0.01f) << rate << " Hz, block " << block;
        }
    }
}

// Every mode at every sample rate hosts run, a block size per rate, with a
// stretch of NaN (left) and infinite (right) input in the middle of the
// clip: the output stays finite, within the output limiter's ceiling
// (-0.001 dB, up to its smoothing lag of 5e-4) and sounding.
TEST (PluginHost, EveryModeAtEveryRateWithNonFiniteInput)
{
    const float limit = 1.0005f * (float) std::exp2 (-0.001 * 0.16609640474436813);
    const char* const modes[] = { "Egg", "Chicken", "Fish", "Mushroom", "Pizza" };
    // Rates are paired with block sizes cycling through 1, 64, 4096, 333 and 512, so each size
    // meets several rates without running the full product of the two.
    const std::pair<double, int> rows[] = { { 8000.0, 1 },     { 11025.0, 64 },   { 16000.0, 4096 }, { 22050.0, 333 },
                                            { 32000.0, 512 },  { 44100.0, 1 },    { 48000.0, 64 },   { 88200.0, 4096 },
                                            { 96000.0, 333 },  { 176400.0, 512 }, { 192000.0, 64 },  { 352800.0, 4096 },
                                            { 384000.0, 333 } };

    // One instance serves every row and mode in turn.
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    setParameter (*plugin, "bake", "60");
    setParameter (*plugin, "modulation", "40");
    setParameter (*plugin, "noise", "30");

    for (auto [rate, block] : rows)
    {
        auto clip = makeDemoClip (rate, 0.4);
        // At 48000 Hz the fault covers frames 4800 to 5279; at 8000 Hz it covers frames 800 to
        // 879.
        const int faultStart = (int) (0.1 * rate), faultLength = (int) (0.01 * rate);
        for (int i = faultStart; i < faultStart + faultLength; ++i)
        {
            clip.setSample (0, i, std::numeric_limits<float>::quiet_NaN());
            // The right channel alternates between positive infinity on odd frames and negative
            // infinity on even ones.
            clip.setSample (1, i, (i & 1) != 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
        }

        for (const char* mode : modes)
        {
            setParameter (*plugin, "mode", mode);
            RenderSettings settings;
            settings.sampleRate = rate;
            settings.blockSize = block;
            const auto output = render (*plugin, clip, settings);

            // firstBad is the first frame found with a non-finite or over-limit sample, scanning
            // the left channel before the right; -1 means none, including inside the fault stretch
            // itself.
            int firstBad = -1;
            float peakAfterFault = 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < output.getNumSamples(); ++i)
                {
                    const auto s = output.getSample (ch, i);
                    if ((! std::isfinite (s) || std::abs (s) > limit) && firstBad < 0)
                        firstBad = i;
                    // Only frames more than 50 ms after the fault count towards the peak; at 48000
                    // Hz that is after frame 7680. This shows the plugin sounds again after the
                    // fault and has not stayed silent.
                    if (i > faultStart + faultLength + (int) (0.05 * rate))
                        peakAfterFault = std::max (peakAfterFault, std::abs (s));
                }
            EXPECT_EQ (firstBad, -1) << mode << " at " << rate << " Hz, block " << block;
            EXPECT_GT (peakAfterFault, 0.01f) << mode << " at " << rate << " Hz, block " << block;
        }
    }
}

TEST (PluginHost, LoadFailuresAreReported)
{
    // createTempFile gives an unused name, which is then made into a folder.
    const auto folder = juce::File::createTempFile ("tolp-host");
    folder.createDirectory();
    const auto fake = folder.getChildFile ("Fake.vst3");
    fake.getChildFile ("Contents/x86_64-linux").createDirectory();
    // The bundle's folder layout is right and only the library file itself cannot be loaded.
    fake.getChildFile ("Contents/x86_64-linux/Fake.so").replaceWithText ("not a shared object");

    // Each of the two paths, an unloadable bundle and one that does not exist, must yield no
    // plugin and a non-empty error.
    for (const auto& path : { fake, folder.getChildFile ("Missing.vst3") })
    {
        juce::String error;
        EXPECT_EQ (loadVst3 (path, 44100.0, 512, error), nullptr);
        EXPECT_TRUE (error.isNotEmpty()) << path.getFullPathName();
    }
    // Only EXPECTs precede this line, so the folder is removed even when checks fail.
    folder.deleteRecursively();
}
