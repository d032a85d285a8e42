#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace TolpHosting
{

// Synthesises a short stereo demo clip: four bars of a chord progression
// with a plucked arpeggio, a bass line, a soft kick and hi-hats. The same
// arguments always give the same samples.
juce::AudioBuffer<float> makeDemoClip (double sampleRate, double seconds = 10.0);

} // namespace TolpHosting
