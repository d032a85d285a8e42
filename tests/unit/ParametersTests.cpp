#include "ProcessorTestHelpers.h"

using namespace ProcessorTest;

TEST (Parameters, LayoutInHostOrder)
{
    struct Case { const char* id; const char* name; float start, end, defaultValue; const char* label; int steps; };
    const Case cases[] = {
        { "mode", "Mode", 0.0f, 4.0f, 4.0f, "", 5 },
        { "bake", "Bake", 0.0f, 100.0f, 0.0f, "%", 10001 },
        { "modulation", "Modulation", 0.0f, 100.0f, 0.0f, "%", 10001 },
        { "noise", "Noise", 0.0f, 100.0f, 0.0f, "%", 10001 },
        { "noiseMode", "Noise Mode", 0.0f, 1.0f, 0.0f, "", 2 },
        { "lowCut", "Low Cut", 30.0f, 2500.0f, 30.0f, "hz", 247001 },
        { "highCut", "High Cut", 300.0f, 20000.0f, 20000.0f, "hz", 1970001 },
    };

    P p;
    const auto& parameters = p.getParameters();
    ASSERT_EQ (parameters.size(), 7);

    for (int i = 0; i < 7; ++i)
    {
        const auto& c = cases[i];
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), c.id);
        EXPECT_EQ (parameter->getVersionHint(), 1) << c.id;
        EXPECT_EQ (parameter->getName (100), c.name);
        EXPECT_EQ (parameter->getLabel(), c.label) << c.id;
        EXPECT_EQ (parameter->getNormalisableRange().start, c.start) << c.id;
        EXPECT_EQ (parameter->getNormalisableRange().end, c.end) << c.id;
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), c.defaultValue) << c.id;
        EXPECT_EQ (rawValue (p, c.id), c.defaultValue) << c.id;
        if (c.steps <= 5)
        {
            EXPECT_EQ (parameter->getNumSteps(), c.steps) << c.id;
        }
    }

    EXPECT_EQ (parameters[0]->getAllValueStrings(), juce::StringArray ({ "Egg", "Chicken", "Fish", "Mushroom", "Pizza" }));
    EXPECT_EQ (parameters[4]->getAllValueStrings(), juce::StringArray ({ "Before Filter", "After Filter" }));
    EXPECT_EQ (parameters[0]->getCurrentValueAsText(), "Pizza");
}

TEST (Parameters, ValueTextRoundsHalvesToEven)
{
    const std::pair<float, const char*> cases[] = {
        { 12.5f, "12" }, { 13.5f, "14" }, { 0.5f, "0" }, { 98.5f, "98" }, { 99.5f, "100" },
        { 2499.5f, "2500" }, { 20000.0f, "20000" }, { 12.49f, "12" }, { 12.51f, "13" },
    };
    for (auto [value, text] : cases)
        EXPECT_EQ (Parameters::valueToText (value, 2), juce::String (text)) << value;

    // Through the parameters themselves, as a host asks for them.
    P p;
    auto* highCut = p.getValueTreeState().getParameter ("highCut");
    EXPECT_EQ (highCut->getText (1.0f, 10), "20000");
    auto* bake = p.getValueTreeState().getParameter ("bake");
    EXPECT_EQ (bake->getText (bake->convertTo0to1 (99.5f), 10), "100");
}

TEST (Parameters, MiddlePositionsFollowTheSkews)
{
    P p;
    auto& state = p.getValueTreeState();
    EXPECT_NEAR (state.getParameter ("lowCut")->convertFrom0to1 (0.5f), 647.5f, 0.01f);
    EXPECT_NEAR (state.getParameter ("highCut")->convertFrom0to1 (0.5f), 813.0f, 1.0f);
    for (auto* id : { "bake", "modulation", "noise" })
        EXPECT_FLOAT_EQ (state.getParameter (id)->convertFrom0to1 (0.5f), 50.0f) << id;
}
