#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

// Reads the XML text of a saved state block (the framework's binary XML
// wrapper: magic, length, UTF-8 text, zero byte) as
// juce::AudioProcessor::getXmlFromBinary does, but hands the text to the
// framework's parser only once a bounded check has found it well formed.
// JUCE 7.0.5's XmlDocument loops for ever on some malformed texts, reads past
// a text that ends inside a UTF-8 sequence and recurses once per nesting
// level, so a project file (outside input) must not reach it unchecked.
namespace SavedStateXml
{
// A saved state is a few hundred bytes: a root element holding one empty
// element per parameter. Longer or deeper texts are not states of ours.
constexpr size_t maximumTextBytes = 64 * 1024;
constexpr int maximumDepth = 8;
constexpr size_t maximumAttributes = 64; // per element

// True when the text is one well-formed element (with an optional XML
// declaration, comments and white space around it), in valid UTF-8 and
// nested at most maximumDepth deep, with at most maximumAttributes distinct
// attributes per element. Accepted: elements with ASCII names,
// attributes in either quote, character data, the five predefined entities,
// character references, comments and CDATA sections. Refused, besides
// anything malformed: processing instructions after the declaration,
// document type declarations (and so any other entity), control characters.
// One pass over the text, no allocation.
bool isWellFormed (const char* text, size_t length) noexcept;

// The XML element in a state block, or null when the block is not one, its
// text is not well formed, or the text is longer than maximumTextBytes. The
// text ends at its length field, the end of the block or its first zero byte,
// whichever comes first.
std::unique_ptr<juce::XmlElement> parseBlock (const void* data, int sizeInBytes);
} // namespace SavedStateXml
