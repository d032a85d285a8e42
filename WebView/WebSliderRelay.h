#pragma once

#include "WebBrowserComponent.h"

namespace webview
{

// The native end of one slider of the page: events on "__juce__slider" + name.
// The page sends "requestInitialUpdate", "valueChanged", "sliderDragStarted"
// and "sliderDragEnded"; the native side sends "propertiesChanged" and
// "valueChanged".
class WebSliderRelay : public WebBrowserComponent::OptionsBuilder,
                       private WebViewLifetimeListener
{
public:
    // Hears what the page does with the slider.
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void sliderValueChanged (WebSliderRelay*) {}
        virtual void sliderDragStarted (WebSliderRelay*) {}
        virtual void sliderDragEnded (WebSliderRelay*) {}
        virtual void initialUpdateRequested (WebSliderRelay*) {}
    };

    // A relay for the page's slider with this name.
    explicit WebSliderRelay (juce::StringRef name);
    ~WebSliderRelay() override;

    // Registers the relay's event listener, its name among the page's sliders
    // and itself as a lifetime listener of the web view.
    WebBrowserComponent::Options buildOptions (const WebBrowserComponent::Options&) override;

    // Sets the value and sends it to the page.
    void setValue (float newValue);
    // The last value set here or received from the page (the parameter's own units).
    float getValue() const noexcept { return value; }

    // Sends an object to the page on this relay's event id.
    void emitEvent (const juce::var& object);

    void addListener (Listener* l)     { listeners.add (l); }
    void removeListener (Listener* l)  { listeners.remove (l); }

    // "__juce__slider" followed by the name.
    const juce::Identifier& getIdentifier() const noexcept { return identifier; }
    const juce::String& getName() const noexcept { return name; }

private:
    void handleEvent (const juce::var& event);
    void webViewConstructed (WebBrowserComponent*) override;
    void webViewDestructed (WebBrowserComponent*) override;

    juce::String name;
    juce::Identifier identifier;
    float value = 0.0f;
    WebBrowserComponent* browser = nullptr;
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE (WebSliderRelay)
};

} // namespace webview
