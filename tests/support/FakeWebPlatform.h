/*
 * Stands in for the browser platform of web views in tests. While a ScopedFakePlatforms lives,
 * every WebBrowserComponent gets a FakeWebPlatform, listed in created. Each one records the URLs,
 * scripts and owner changes sent by the native side, and answers every script callback at once. A
 * test plays the page by posting JSON messages to the owner. events() parses the recorded
 * emitByBackend scripts back into pairs of event id and payload.
 */
#pragma once

// A stand-in for the browser process: records what the native side sends to
// the page and lets a test play the page's side.

#include "WebBrowserComponent.h"

#include <functional>
#include <vector>

namespace testing_webview
{

struct FakeWebPlatform : webview::Platform
{
    explicit FakeWebPlatform (webview::WebBrowserComponent& ownerIn, const webview::PlatformStart& startIn)
        : owner (ownerIn), start (startIn) {}

    ~FakeWebPlatform() override
    {
        // Runs while the platform's members are still intact, so a test can inspect what it
        // recorded before it goes.
        if (onDestroy)
            onDestroy (*this);
    }

    void goToURL (const juce::String& url) override { urls.push_back (url); }

    void evaluateJavascript (const juce::String& script,
                             std::function<void (const webview::EvaluationResult&)> callback) override
    {
        scripts.push_back (script);

        // The callback runs synchronously, so code that awaits a script's result carries on before
        // this call returns.
        if (callback)
            callback ({ true, {}, {} });
    }

    void ownerShowingOrBoundsChanged() override { ++ownerChanges; }

    // The page posts a message (window.__JUCE__.postMessage).
    void pagePosts (const juce::var& eventId, const juce::var& payload)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("eventId", eventId);
        object->setProperty ("payload", payload);
        // Serialised to a JSON string on one line, the form in which the owner receives page
        // messages.
        owner.handleMessageFromPage (juce::JSON::toString (juce::var (object), true));
    }

    // The page calls a native function through "__juce__invoke".
    void pageInvokes (const juce::String& name, const juce::Array<juce::var>& params, int resultId)
    {
        auto* payload = new juce::DynamicObject();
        payload->setProperty ("name", name);
        payload->setProperty ("params", params);
        payload->setProperty ("resultId", resultId);
        // An invocation travels as an ordinary posted message under the reserved event id.
        pagePosts ("__juce__invoke", juce::var (payload));
    }

    struct Event
    {
        juce::String eventId;
        juce::var payload;
    };

    // The backend events delivered to the page so far, decoded from the scripts.
    std::vector<Event> events() const
    {
        std::vector<Event> result;
        const juce::String prefix ("window.__JUCE__.backend.emitByBackend(");

        for (const auto& script : scripts)
        {
            if (! script.startsWith (prefix) || ! script.endsWith (");"))
                continue;

            // For example, emitByBackend("x", "{\"a\":1}"); loses the prefix and the trailing ");"
            // and is wrapped in brackets, so both arguments parse as one JSON array.
            const auto arguments = juce::JSON::parse ("[" + script.substring (prefix.length(), script.length() - 2) + "]");

            if (auto* list = arguments.getArray(); list != nullptr && list->size() == 2)
                result.push_back ({ (*list)[0].toString(), juce::JSON::fromString ((*list)[1].toString()) });
        }

        return result;
    }

    std::vector<Event> eventsWithId (const juce::String& eventId) const
    {
        std::vector<Event> result;

        for (auto& e : events())
            if (e.eventId == eventId)
                result.push_back (e);

        return result;
    }

    webview::WebBrowserComponent& owner;
    webview::PlatformStart start;
    std::vector<juce::String> urls;
    std::vector<juce::String> scripts;
    int ownerChanges = 0;
    std::function<void (FakeWebPlatform&)> onDestroy;
};

// Makes every web view built in its lifetime use a FakeWebPlatform.
struct ScopedFakePlatforms
{
    ScopedFakePlatforms()
    {
        previous = webview::WebBrowserComponent::setPlatformFactory ([this] (webview::WebBrowserComponent& owner,
                                                                              const webview::PlatformStart& start)
        {
            auto platform = std::make_unique<FakeWebPlatform> (owner, start);
            // Only the pointer is kept here; the returned unique_ptr hands ownership to the view.
            created.push_back (platform.get());
            return platform;
        });
    }

    ~ScopedFakePlatforms()
    {
        webview::WebBrowserComponent::setPlatformFactory (std::move (previous));
    }

    // The platform of a web view.
    static FakeWebPlatform& of (webview::WebBrowserComponent& view)
    {
        // Requires a view that was built while fake platforms were installed.
        return *static_cast<FakeWebPlatform*> (view.getPlatform());
    }

    std::vector<FakeWebPlatform*> created;
    webview::PlatformFactory previous;
};

} // namespace testing_webview
