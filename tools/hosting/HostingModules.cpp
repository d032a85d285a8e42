// The hosting library's own translation unit: JUCE's modules (with VST3
// hosting switched on) are compiled into this library through CMake.
#include <juce_audio_processors/juce_audio_processors.h>
