#pragma once

#include <juce_core/juce_core.h>

namespace webview
{

// The scripts the native side runs in the page: the document-start script
// that defines window.__JUCE__ for the page's frontend library, and the calls
// that deliver backend events.
namespace PageScript
{
    // The text as a double-quoted JavaScript string literal. Quotes,
    // backslashes, control characters and the two line separators that end a
    // JavaScript line (U+2028, U+2029) are escaped, so no text can end the
    // literal early or break the script around it.
    juce::String quoteJavascriptString (const juce::String& text);

    // The script injected at document start: window.__JUCE__ with postMessage
    // (to the native side's "__JUCE__" message handler), the page's start-up
    // data and the backend object (addEventListener, removeEventListener,
    // emitEvent, emitByBackend).
    juce::String documentStartScript (const juce::var& initialisationData);

    // The call that hands an event with its payload to the page's backend
    // listeners.
    juce::String emitEventScript (const juce::String& eventId, const juce::var& payload);
}

} // namespace webview
