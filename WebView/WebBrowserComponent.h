#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace webview
{

class WebBrowserComponent;

// A file served to the page: its bytes and MIME type (empty: the browser decides).
struct Resource
{
    std::vector<std::byte> data;
    juce::String mimeType;
};

// What a script run by evaluateJavascript gave back.
struct EvaluationResult
{
    bool ok = false;       // false: the script threw, or there was no page to run it in
    juce::var result;      // the script's value, as JSON would carry it
    juce::String error;    // why it failed
};

// Told when a web view is built and when it goes away (the slider relays use
// this to know where to send their events).
struct WebViewLifetimeListener
{
    virtual ~WebViewLifetimeListener() = default;
    virtual void webViewConstructed (WebBrowserComponent*) = 0;
    virtual void webViewDestructed (WebBrowserComponent*) = 0;
};

// The native side of a web view in one process: the helper that runs the
// browser, or a stand-in for tests. Owned by its WebBrowserComponent.
class Platform
{
public:
    virtual ~Platform() = default;

    // Loads the URL, now or as soon as the browser runs.
    virtual void goToURL (const juce::String& url) = 0;

    // Runs the script in the current page. Without a running page the script
    // is dropped and the callback (if any) hears ok == false.
    virtual void evaluateJavascript (const juce::String& script,
                                     std::function<void (const EvaluationResult&)> callback) = 0;

    // The owner's visibility, window or bounds changed.
    virtual void ownerShowingOrBoundsChanged() = 0;
};

// What a platform needs to start the browser.
struct PlatformStart
{
    juce::String documentStartScript;   // injected at the start of every document
    juce::Colour backgroundColour;      // shown until the page paints
};

using PlatformFactory = std::function<std::unique_ptr<Platform> (WebBrowserComponent&, const PlatformStart&)>;

// A component that shows a web page in a browser running in a helper process,
// with the page protocol of the frontend library: native functions, events,
// slider relays and a resource provider serving the page from memory.
class WebBrowserComponent : public juce::Component
{
public:
    using NativeFunctionCompletion = std::function<void (juce::var)>;
    using NativeFunction = std::function<void (const juce::Array<juce::var>&, NativeFunctionCompletion)>;
    using EventListener = std::function<void (const juce::var&)>;
    using ResourceProvider = std::function<std::optional<Resource> (const juce::String&)>;

    struct OptionsBuilder;

    // How a web view is built. Every with... call returns a changed copy.
    class Options
    {
    public:
        // Keep the page loaded while the component is hidden.
        Options withKeepPageLoadedWhenBrowserIsHidden() const;
        // The colour shown behind the page until it paints.
        Options withBackgroundColour (juce::Colour) const;
        // Injects window.__JUCE__ and enables native functions and events.
        Options withNativeIntegrationEnabled (bool enabled = true) const;
        // Serves requests under getResourceProviderRoot().
        Options withResourceProvider (ResourceProvider provider) const;
        // A function the page may call by name.
        Options withNativeFunction (const juce::Identifier& name, NativeFunction function) const;
        // A listener for events the page emits with this id.
        Options withEventListener (const juce::Identifier& eventId, EventListener listener) const;
        // Adds a value to the page's start-up data under this name (values collect in a list).
        Options withInitialisationData (const juce::String& name, const juce::var& value) const;
        // Told when the web view is built and destroyed.
        Options withWebViewLifetimeListener (WebViewLifetimeListener* listener) const;
        // Lets a builder (a slider relay) add its own options.
        Options withOptionsFrom (OptionsBuilder& builder) const;

        bool getKeepPageLoadedWhenBrowserIsHidden() const noexcept { return keepPageLoaded; }
        juce::Colour getBackgroundColour() const noexcept           { return backgroundColour; }
        bool getNativeIntegrationEnabled() const noexcept           { return nativeIntegration; }

    private:
        friend class WebBrowserComponent;

        bool keepPageLoaded = false;
        bool nativeIntegration = false;
        juce::Colour backgroundColour { juce::Colours::white };
        ResourceProvider resourceProvider;
        std::vector<std::pair<juce::Identifier, NativeFunction>> nativeFunctions;
        std::vector<std::pair<juce::Identifier, EventListener>> eventListeners;
        std::vector<std::pair<juce::String, juce::var>> initialisationData;
        std::vector<WebViewLifetimeListener*> lifetimeListeners;
    };

    // Something that adds options to a web view's options.
    struct OptionsBuilder
    {
        virtual ~OptionsBuilder() = default;
        virtual Options buildOptions (const Options& initialOptions) = 0;
    };

    // Builds the component. No browser runs until it is first shown on a window.
    explicit WebBrowserComponent (const Options& options);
    ~WebBrowserComponent() override;

    // The root URL the resource provider serves: "juce://juce.backend/".
    static juce::String getResourceProviderRoot();

    // Loads a URL; headers and post data are not supported and must be null.
    void goToURL (const juce::String& url, const juce::StringArray* headers = nullptr,
                  const juce::MemoryBlock* postData = nullptr);

    // Runs a script in the page, with an optional callback for its result.
    void evaluateJavascript (const juce::String& script,
                             std::function<void (const EvaluationResult&)> callback = nullptr);

    // Sends an event to the page's backend listeners. Dropped while no page runs.
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload);

    // A message the page posted through window.__JUCE__.postMessage (JSON with
    // eventId and payload). Called by the platform on the message thread.
    void handleMessageFromPage (const juce::String& message);

    // Answers a request for a path under the resource root (beginning with
    // "/"). Called by the platform on the message thread.
    std::optional<Resource> handleResourceRequest (const juce::String& path);

    // Stops the browser for good: from here on nothing reaches the resource
    // provider, the native functions or the event listeners, and scripts are
    // dropped. The destructor does this too.
    void closeBrowser();

    // Called by the platform when its browser ended on its own and no page
    // will show: the component says so in the page's place.
    void showPageStopped();

    // The platform behind this component (null once the browser is closed).
    Platform* getPlatform() const noexcept { return platform.get(); }

    // Replaces the way platforms are made (tests use a stand-in); returns the
    // previous factory. An empty factory restores the helper process.
    static PlatformFactory setPlatformFactory (PlatformFactory factory);

    /** @internal */
    void resized() override;
    /** @internal */
    void visibilityChanged() override;
    /** @internal */
    void parentHierarchyChanged() override;
    /** @internal */
    void paint (juce::Graphics&) override;

private:
    juce::var buildInitialisationData() const;

    Options options;
    std::unique_ptr<Platform> platform;
    bool closed = false;
    bool pageStopped = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebBrowserComponent)
};

} // namespace webview
