/*
 * Builds the JavaScript text the native side runs in the page: the document-start script that
 * defines window.__JUCE__ with its backend object, and the calls that hand events to that backend.
 * Every piece of data (start-up data, event ids, payloads) is first serialised to JSON and then
 * passed through quoteJavascriptString, so it enters the script only as a string literal that the
 * page parses back. This keeps data from ever being read as code.
 */
#include "PageScript.h"

namespace webview
{

juce::String PageScript::quoteJavascriptString (const juce::String& text)
{
    juce::String out;
    // Reserves the UTF-8 size plus room for the two quotes and a few escapes; more escapes just
    // make the string grow.
    out.preallocateBytes (text.getNumBytesAsUTF8() + 8);
    out << '"';

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        switch (c)
        {
            case '"':  out << "\\\""; break;
            case '\\': out << "\\\\"; break;
            case '\n': out << "\\n"; break;
            case '\r': out << "\\r"; break;
            case '\t': out << "\\t"; break;
            case '\b': out << "\\b"; break;
            case '\f': out << "\\f"; break;
            default:
                if (c < 0x20 || c == 0x7f || c == 0x2028 || c == 0x2029)
                    out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
                else
                    out += c;
                break;
        }
    }

    out << '"';
    return out;
}

juce::String PageScript::documentStartScript (const juce::var& initialisationData)
{
    // The start-up data is embedded as a quoted JSON string, and the script's JSON.parse turns it
    // back into an object.
    const auto data = quoteJavascriptString (juce::JSON::toString (initialisationData, true));

    // The early return when __JUCE__.backend already exists keeps a second run of this script in
    // the same document from replacing the registered listeners.
    return juce::String (R"js((function () {
  "use strict";
  if (typeof window.__JUCE__ !== "undefined" && typeof window.__JUCE__.backend !== "undefined")
    return;

  class ListenerList {
    constructor() { this.listeners = new Map(); this.nextId = 0; }
    addListener(fn) { const id = this.nextId++; this.listeners.set(id, fn); return id; }
    removeListener(id) { this.listeners.delete(id); }
    callListeners(payload) { for (const fn of [...this.listeners.values()]) fn(payload); }
  }

  class Backend {
    constructor() { this.listeners = new Map(); }
    addEventListener(eventId, fn) {
      if (!this.listeners.has(eventId))
        this.listeners.set(eventId, new ListenerList());
      return [eventId, this.listeners.get(eventId).addListener(fn)];
    }
    removeEventListener([eventId, id]) {
      const list = this.listeners.get(eventId);
      if (list !== undefined)
        list.removeListener(id);
    }
    emitEvent(eventId, object) {
      window.__JUCE__.postMessage(JSON.stringify({ eventId: eventId, payload: object }));
    }
    emitByBackend(eventId, object) {
      const list = this.listeners.get(eventId);
      if (list !== undefined)
        list.callListeners(typeof object === "string" ? JSON.parse(object) : object);
    }
  }

  window.__JUCE__ = {
    postMessage: function (message) { window.webkit.messageHandlers.__JUCE__.postMessage(message); },
    initialisationData: JSON.parse()js") + data + R"js(),
    backend: new Backend()
  };
})();
)js";
}

juce::String PageScript::emitEventScript (const juce::String& eventId, const juce::var& payload)
{
    // The payload is sent as quoted JSON text, which is why emitByBackend in the start script
    // parses string arguments.
    return "window.__JUCE__.backend.emitByBackend(" + quoteJavascriptString (eventId) + ", "
           + quoteJavascriptString (juce::JSON::toString (payload, true)) + ");";
}

} // namespace webview
