/*
 * Builds the seven host parameters and adjusts state trees around a restore. createParamLayout
 * adds two choice and five float parameters, each float stepped by 0.01 and shown through
 * valueToText. Before a restore, completeRestoredState gives every ranged parameter of the
 * processor a usable value in the restored tree. After it, withValuesInForce copies the state so
 * that every child naming a parameter holds the value that parameter now has.
 */
#include "Processor/Parameters.h"

#include <cmath>

namespace
{
std::unique_ptr<juce::AudioParameterFloat> makeFloat (const char* id, const char* name,
                                                      float start, float end, float skew,
                                                      float defaultValue, const char* label)
{
    // The interval of 0.01 snaps values to hundredths; the final false means the skew is not
    // symmetric about the range's midpoint.
    return std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, Parameters::version }, name,
        juce::NormalisableRange<float> (start, end, 0.01f, skew, false), defaultValue,
        juce::AudioParameterFloatAttributes().withLabel (label)
                                             .withStringFromValueFunction (&Parameters::valueToText));
}
} // namespace

juce::String Parameters::valueToText (float value, int)
{
    return juce::String (juce::roundToInt (value));
}

juce::AudioProcessorValueTreeState::ParameterLayout Parameters::createParamLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // Default index 4 is the last of the five choices.
    layout.add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { mode, version }, "Mode",
        juce::StringArray { "Egg", "Chicken", "Fish", "Mushroom", "Pizza" }, 4));
    layout.add (makeFloat (bake, "Bake", 0.0f, 100.0f, 1.0f, 0.0f, "%"));
    layout.add (makeFloat (modulation, "Modulation", 0.0f, 100.0f, 1.0f, 0.0f, "%"));
    layout.add (makeFloat (noise, "Noise", 0.0f, 100.0f, 1.0f, 0.0f, "%"));
    layout.add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { noiseMode, version }, "Noise Mode",
        juce::StringArray { "Before Filter", "After Filter" }, 0));
    layout.add (makeFloat (lowCut, "Low Cut", 30.0f, 2500.0f, 0.5f, 30.0f, "hz"));
    // A skew below 1 gives more of the control's travel to low values: 0.19 here, 0.5 for the low
    // cut.
    layout.add (makeFloat (highCut, "High Cut", 300.0f, 20000.0f, 0.19f, 20000.0f, "hz"));

    return layout;
}

void Parameters::completeRestoredState (juce::ValueTree& restored,
                                        juce::AudioProcessorValueTreeState& current)
{
    static const juce::Identifier idProperty ("id"), valueProperty ("value"), paramType ("PARAM");

    for (auto* parameter : current.processor.getParameters())
    {
        // Only ranged parameters have IDs and raw values to look up.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;

        const auto& id = ranged->getParameterID();
        // The value the parameter holds before the restore, which fills in the gaps below.
        const auto currentValue = current.getRawParameterValue (id)->load();
        bool named = false;

        // The parameter tree reads every child that carries an "id", whatever
        // its type, so every such child is checked.
        for (auto child : restored)
        {
            if (child.getProperty (idProperty).toString() != id)
                continue;

            named = true;

            // A value that reads as NaN takes the current value, so the parameter keeps it.
            if (child.hasProperty (valueProperty)
                && std::isnan ((float) child.getProperty (valueProperty)))
                child.setProperty (valueProperty, currentValue, nullptr);
        }

        // No child names this parameter: one is appended holding the current value.
        if (! named)
        {
            juce::ValueTree child (paramType);
            child.setProperty (idProperty, id, nullptr);
            child.setProperty (valueProperty, currentValue, nullptr);
            restored.appendChild (child, nullptr);
        }
    }
}

juce::ValueTree Parameters::withValuesInForce (juce::AudioProcessorValueTreeState& current)
{
    static const juce::Identifier idProperty ("id"), valueProperty ("value");

    // A copy, so the live state is not changed here.
    auto state = current.state.createCopy();

    // Every child that carries an "id" is read when the state is restored,
    // so every one is rewritten.
    for (auto child : state)
        if (auto* value = current.getRawParameterValue (child.getProperty (idProperty).toString()))
            child.setProperty (valueProperty, value->load(), nullptr);

    return state;
}
