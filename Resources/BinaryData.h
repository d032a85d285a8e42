#pragma once

// The files embedded in the plug-in. Each array is followed by one zero byte
// that its size does not count, so a text resource also reads as a C string.
// The arrays and the index behind these declarations are generated at build
// time (see cmake/Resources.cmake).
namespace BinaryData
{
extern const char QuorleAudioLogo_png[];
extern const int QuorleAudioLogo_pngSize;

extern const char Cassette_Noise_wav[];
extern const int Cassette_Noise_wavSize;

extern const char Digital_Sampler_Noise_wav[];
extern const int Digital_Sampler_Noise_wavSize;

extern const char Reel_To_Reel_Noise_wav[];
extern const int Reel_To_Reel_Noise_wavSize;

extern const char VHS_Noise_wav[];
extern const int VHS_Noise_wavSize;

extern const char Vinyl_Noise_wav[];
extern const int Vinyl_Noise_wavSize;

extern const char WebViewBundle_zip[];
extern const int WebViewBundle_zipSize;

// Number of embedded resources.
const int namedResourceListSize = 7;

// The resource names, in index order (for example "Vinyl_Noise_wav").
extern const char* namedResourceList[];

// The source file names, parallel to namedResourceList (for example "Vinyl Noise.wav").
extern const char* sourceFileNames[];

// Looks a resource up by its resource name. Returns its first byte and sets
// numBytes to its size, or returns nullptr with numBytes 0 for an unknown,
// empty or null name. Only the name's hash is compared.
const char* getNamedResource (const char* resourceNameUTF8, int& numBytes);
} // namespace BinaryData
