#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in's seven parameters and the helpers that save and restore them.
struct Parameters
{
    // IDs, in the order the parameters are added (the host's order).
    static constexpr const char* mode = "mode";
    static constexpr const char* bake = "bake";
    static constexpr const char* modulation = "modulation";
    static constexpr const char* noise = "noise";
    static constexpr const char* noiseMode = "noiseMode";
    static constexpr const char* lowCut = "lowCut";
    static constexpr const char* highCut = "highCut";

    // Version hint carried by every parameter ID.
    static constexpr int version = 1;

    // Builds the seven parameters in host order.
    static juce::AudioProcessorValueTreeState::ParameterLayout createParamLayout();

    // Text of a float parameter's value: the value rounded to the nearest
    // integer (halves to even).
    static juce::String valueToText (float value, int maximumLength);

    // Prepares a restored state tree for the parameter tree: a parameter the
    // tree does not name gets a child holding its current value (so it keeps
    // that value), and a value that is not a number is replaced by the
    // parameter's current value. Children without a value are left alone
    // (they give the parameter its default).
    static void completeRestoredState (juce::ValueTree& restored,
                                       juce::AudioProcessorValueTreeState& current);

    // A copy of the parameter tree's state in which every child that names a
    // parameter holds that parameter's value in force. A restored tree keeps
    // the text it was given, so without this a value that was clamped or
    // could not be read would be saved again as it came.
    static juce::ValueTree withValuesInForce (juce::AudioProcessorValueTreeState& current);
};
