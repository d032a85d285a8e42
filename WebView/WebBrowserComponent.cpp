/*
 * Implements the web view component: it turns its Options into the start data for a platform, made
 * by a replaceable factory or else the helper process, and routes what the platform reports back.
 * Messages from the page are parsed as JSON and go either to a native function (the
 * invoke/complete event pair) or to the event listeners. Resource requests go to the provider.
 * closeBrowser sets closed before destroying the platform, so any callback arriving afterwards is
 * refused.
 */
#include "WebBrowserComponent.h"

#include "HelperPlatform.h"
#include "NavigationPolicy.h"
#include "PageRecovery.h"
#include "PageScript.h"

namespace webview
{

namespace
{
    // Empty until setPlatformFactory sets it; an empty factory means the helper platform is used.
    PlatformFactory& platformFactory()
    {
        static PlatformFactory factory;
        return factory;
    }

    // The page sends invoke with name, params and resultId; the reply is a complete event carrying
    // promiseId and result.
    const juce::Identifier invokeEventId { "__juce__invoke" };
    const juce::Identifier completeEventId { "__juce__complete" };
}

//==============================================================================
using Options = WebBrowserComponent::Options;

Options Options::withKeepPageLoadedWhenBrowserIsHidden() const
{
    // Each with... call copies, so one Options value can serve as the base for several web views.
    auto copy = *this;
    copy.keepPageLoaded = true;
    return copy;
}

Options Options::withBackgroundColour (juce::Colour colour) const
{
    auto copy = *this;
    copy.backgroundColour = colour;
    return copy;
}

Options Options::withNativeIntegrationEnabled (bool enabled) const
{
    auto copy = *this;
    copy.nativeIntegration = enabled;
    return copy;
}

Options Options::withResourceProvider (ResourceProvider provider) const
{
    auto copy = *this;
    copy.resourceProvider = std::move (provider);
    return copy;
}

Options Options::withNativeFunction (const juce::Identifier& name, NativeFunction function) const
{
    auto copy = *this;
    copy.nativeFunctions.emplace_back (name, std::move (function));
    return copy;
}

Options Options::withEventListener (const juce::Identifier& eventId, EventListener listener) const
{
    auto copy = *this;
    copy.eventListeners.emplace_back (eventId, std::move (listener));
    return copy;
}

Options Options::withInitialisationData (const juce::String& name, const juce::var& value) const
{
    auto copy = *this;
    copy.initialisationData.emplace_back (name, value);
    return copy;
}

Options Options::withWebViewLifetimeListener (WebViewLifetimeListener* listener) const
{
    auto copy = *this;
    copy.lifetimeListeners.push_back (listener);
    return copy;
}

Options Options::withOptionsFrom (OptionsBuilder& builder) const
{
    return builder.buildOptions (*this);
}

//==============================================================================
WebBrowserComponent::WebBrowserComponent (const Options& o)
    : options (o)
{
    // paint always fills the whole bounds with the background colour.
    setOpaque (true);

    PlatformStart start;
    start.backgroundColour = options.backgroundColour;

    // Without native integration the start script stays empty and the page gets no
    // window.__JUCE__.
    if (options.nativeIntegration)
        start.documentStartScript = PageScript::documentStartScript (buildInitialisationData());

    const auto& factory = platformFactory();
    // The factory is read only here, so replacing it later does not change an existing component.
    platform = factory ? factory (*this, start) : createHelperPlatform (*this, start);

    for (auto* listener : options.lifetimeListeners)
        listener->webViewConstructed (this);
}

WebBrowserComponent::~WebBrowserComponent()
{
    // Listeners hear of the destruction before closeBrowser, while the platform still exists.
    for (auto* listener : options.lifetimeListeners)
        listener->webViewDestructed (this);

    closeBrowser();
}

void WebBrowserComponent::closeBrowser()
{
    // After this no callback reaches the provider, the native functions or
    // the listeners.
    closed = true;
    // closed is set first so that messages or resource requests arriving while the platform is
    // torn down are refused.
    platform.reset();
}

juce::String WebBrowserComponent::getResourceProviderRoot()
{
    return juce::String (resourceProviderRoot.data(), resourceProviderRoot.size());
}

PlatformFactory WebBrowserComponent::setPlatformFactory (PlatformFactory factory)
{
    // The previous factory is returned so a test can put it back.
    auto previous = std::move (platformFactory());
    platformFactory() = std::move (factory);
    return previous;
}

juce::var WebBrowserComponent::buildInitialisationData() const
{
    auto* data = new juce::DynamicObject();
    juce::var result (data);

    const auto append = [data] (const juce::Identifier& name, const juce::var& value)
    {
        // Values under one name collect in order: adding "x" with 1 and then with 2 gives x: [1,
        // 2].
        if (! data->hasProperty (name))
            data->setProperty (name, juce::Array<juce::var>());

        data->getProperty (name).getArray()->add (value);
    };

    // These keys are preset to empty arrays so the page finds them even when nothing is registered
    // under them.
    for (const auto* name : { "__juce__platform", "__juce__functions", "__juce__registeredGlobalEventIds",
                              "__juce__sliders", "__juce__toggles", "__juce__comboBoxes" })
        data->setProperty (name, juce::Array<juce::var>());

    append ("__juce__platform", "linux");

    for (const auto& [name, function] : options.nativeFunctions)
        append ("__juce__functions", name.toString());

    for (const auto& [eventId, listener] : options.eventListeners)
        append ("__juce__registeredGlobalEventIds", eventId.toString());

    for (const auto& [name, value] : options.initialisationData)
        append (name, value);

    return result;
}

//==============================================================================
void WebBrowserComponent::goToURL (const juce::String& url, const juce::StringArray*, const juce::MemoryBlock*)
{
    if (platform != nullptr)
        platform->goToURL (url);
}

void WebBrowserComponent::evaluateJavascript (const juce::String& script,
                                              std::function<void (const EvaluationResult&)> callback)
{
    // With no platform (after closeBrowser) the callback hears the failure at once.
    if (platform != nullptr)
        platform->evaluateJavascript (script, std::move (callback));
    else if (callback)
        callback ({ false, {}, "The browser is closed" });
}

void WebBrowserComponent::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload)
{
    if (platform != nullptr)
        platform->evaluateJavascript (PageScript::emitEventScript (eventId.toString(), payload), nullptr);
}

void WebBrowserComponent::handleMessageFromPage (const juce::String& message)
{
    if (closed || ! options.nativeIntegration)
        return;

    // Text that does not parse, or that has no eventId, gives an empty id and is ignored.
    const auto parsed = juce::JSON::parse (message);
    const auto eventIdText = parsed.getProperty ("eventId", {}).toString();

    if (eventIdText.isEmpty())
        return;

    const juce::Identifier eventId (eventIdText);
    const auto payload = parsed.getProperty ("payload", {});

    if (eventId == invokeEventId)
    {
        const auto name = payload.getProperty ("name", {}).toString();
        const auto resultId = payload.getProperty ("resultId", {});
        juce::Array<juce::var> params;

        if (const auto* list = payload.getProperty ("params", {}).getArray())
            params = *list;

        // Only the first function with a matching name runs; for an unknown name no completion is
        // sent.
        for (const auto& [functionName, function] : options.nativeFunctions)
        {
            if (functionName.toString() != name)
                continue;

            // The completion may run later, after the component is gone; the SafePointer then
            // turns it into a no-op.
            juce::Component::SafePointer<WebBrowserComponent> self (this);
            function (params, [self, resultId] (juce::var result)
            {
                if (self == nullptr)
                    return;

                auto* completion = new juce::DynamicObject();
                completion->setProperty ("promiseId", resultId);
                completion->setProperty ("result", result);
                self->emitEventIfBrowserIsVisible (completeEventId, juce::var (completion));
            });
            return;
        }

        return;
    }

    // A listener may delete this component; the pointer is checked before each call so the loop
    // stops instead of reading freed options.
    juce::Component::SafePointer<WebBrowserComponent> self (this);

    for (const auto& [listenerId, listener] : options.eventListeners)
    {
        if (self == nullptr)
            return;

        // Every listener registered for the id is called, in the order the listeners were added.
        if (listenerId == eventId)
            listener (payload);
    }
}

std::optional<Resource> WebBrowserComponent::handleResourceRequest (const juce::String& path)
{
    if (closed || ! options.resourceProvider)
        return std::nullopt;

    // An empty optional tells the platform that the path was not found.
    return options.resourceProvider (path);
}

//==============================================================================
void WebBrowserComponent::showPageStopped()
{
    pageStopped = true;
    repaint();
}

void WebBrowserComponent::paint (juce::Graphics& g)
{
    g.fillAll (options.backgroundColour);

    if (pageStopped)
    {
        // A colour far from the background keeps the message readable on both dark and light
        // backgrounds.
        g.setColour (options.backgroundColour.contrasting (0.8f));
        g.setFont (16.0f);
        g.drawFittedText (pageStoppedMessage, getLocalBounds().reduced (20), juce::Justification::centred, 6);
    }
}

void WebBrowserComponent::resized()
{
    // All three notifications go to the same platform hook, which works out visibility and bounds
    // itself; nothing is forwarded once the browser is closed.
    if (platform != nullptr)
        platform->ownerShowingOrBoundsChanged();
}

void WebBrowserComponent::visibilityChanged()
{
    if (platform != nullptr)
        platform->ownerShowingOrBoundsChanged();
}

void WebBrowserComponent::parentHierarchyChanged()
{
    if (platform != nullptr)
        platform->ownerShowingOrBoundsChanged();
}

} // namespace webview
