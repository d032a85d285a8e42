/*
 * Relays one page slider's events between the web view and native listeners. buildOptions hooks
 * handleEvent to the identifier, and handleEvent dispatches page events by their type. The
 * lifetime callbacks record which browser emitEvent sends to.
 */
#include "WebSliderRelay.h"

namespace webview
{

// For the name "gain" the identifier is "__juce__slidergain".
WebSliderRelay::WebSliderRelay (juce::StringRef nameIn)
    : name (nameIn), identifier ("__juce__slider" + name)
{
}

WebSliderRelay::~WebSliderRelay() = default;

WebBrowserComponent::Options WebSliderRelay::buildOptions (const WebBrowserComponent::Options& initialOptions)
{
    return initialOptions.withEventListener (identifier, [this] (const juce::var& event) { handleEvent (event); })
                         .withInitialisationData ("__juce__sliders", name)
                         .withWebViewLifetimeListener (this);
}

void WebSliderRelay::setValue (float newValue)
{
    // Stored first, so getValue holds the value even when no browser is there to receive the
    // event.
    value = newValue;

    auto* object = new juce::DynamicObject();
    object->setProperty ("eventType", "valueChanged");
    object->setProperty ("value", value);
    emitEvent (juce::var (object));
}

void WebSliderRelay::emitEvent (const juce::var& object)
{
    if (browser != nullptr)
        browser->emitEventIfBrowserIsVisible (identifier, object);
}

void WebSliderRelay::handleEvent (const juce::var& event)
{
    const auto eventType = event.getProperty ("eventType", {}).toString();

    if (eventType == "valueChanged")
    {
        const auto newValue = event.getProperty ("value", {});

        // A string, a boolean or a missing value leaves the stored value and the listeners
        // untouched.
        if (! (newValue.isInt() || newValue.isInt64() || newValue.isDouble()))
            return;

        value = (float) (double) newValue;
        listeners.call ([this] (Listener& l) { l.sliderValueChanged (this); });
    }
    else if (eventType == "sliderDragStarted")
    {
        listeners.call ([this] (Listener& l) { l.sliderDragStarted (this); });
    }
    else if (eventType == "sliderDragEnded")
    {
        listeners.call ([this] (Listener& l) { l.sliderDragEnded (this); });
    }
    else if (eventType == "requestInitialUpdate")
    {
        listeners.call ([this] (Listener& l) { l.initialUpdateRequested (this); });
    }
}

void WebSliderRelay::webViewConstructed (WebBrowserComponent* b)
{
    browser = b;
}

void WebSliderRelay::webViewDestructed (WebBrowserComponent* b)
{
    // Only the browser held is forgotten, so an older view destroyed later does not clear a newer
    // one.
    if (browser == b)
        browser = nullptr;
}

} // namespace webview
