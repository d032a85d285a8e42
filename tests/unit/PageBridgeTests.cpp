// What crosses between the page and the plug-in on the fake browser: the two
// native functions, the "repaintReady" listener, and the seven slider relays
// bound to the processor's parameters.
#include <gtest/gtest.h>

#include "support/EditorTestEnvironment.h"
#include "Editor/PersistentWebViewState.h"

using testing_webview::FakeWebPlatform;
using testing_webview::ScopedFakePlatforms;

namespace
{

// The constructor attaches the web view with a ready callback that counts readyCalls, and listens
// for parameter changes to count hostNotifications. The destructor removes the listener before the
// processor is destroyed. settingsFolder and fakes are declared before processor, so they are
// built before it and torn down after it.
struct PageBridge : ::testing::Test, juce::AudioProcessorListener
{
    PageBridge()
    {
        processor.attachWebView (editor, [this] { ++readyCalls; });
        processor.addListener (this);
    }

    ~PageBridge() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++hostNotifications; }
    void audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails&) override {}

    FakeWebPlatform& page() { return ScopedFakePlatforms::of (processor.getWebViewState()->webView); }

    // The "__juce__complete" payload for a promise id.
    juce::var completionFor (int promiseId)
    {
        // Returns the payload of the first completion carrying this promise id. If there is none
        // it returns an empty var, which the tests detect with isObject.
        for (auto& e : page().eventsWithId ("__juce__complete"))
            if ((int) e.payload.getProperty ("promiseId", -1) == promiseId)
                return e.payload;

        return {};
    }

    void pageSends (const juce::String& relay, const juce::String& eventType, std::optional<double> value = {})
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("eventType", eventType);

        if (value.has_value())
            object->setProperty ("value", *value);

        // A relay's event id is "__juce__slider" followed by the parameter id, for example
        // "__juce__slidermode".
        page().pagePosts ("__juce__slider" + relay, juce::var (object));
    }

    testing_webview::ScopedSettingsFolder settingsFolder;
    ScopedFakePlatforms fakes;
    P processor;
    juce::Component editor;
    int readyCalls = 0;
    int hostNotifications = 0;
};

TEST_F (PageBridge, PassKeyEventAlwaysAnswersSuccessWhateverItsArguments)
{
    // The lists cover no arguments, missing arguments, an extra argument and wrongly typed
    // arguments. Each one must still complete with an object holding only the Success property.
    const juce::Array<juce::var> argumentLists[] = {
        {},                       // key code 0: filtered out
        { 70, false },            // modifiers missing: 0
        { 70, true, 4 },
        { "65", juce::var(), 1 }, // a number in text and an undefined flag
    };

    // Every call gets its own promise id, so its completion can be picked out from all the events
    // gathered so far.
    int promiseId = 100;

    for (const auto& args : argumentLists)
    {
        page().pageInvokes ("passKeyEvent", args, promiseId);
        const auto completion = completionFor (promiseId);
        ASSERT_TRUE (completion.isObject()) << promiseId;
        const auto result = completion.getProperty ("result", {});
        EXPECT_EQ (result.getProperty ("Success", {}).toString(), "Key forwarded");
        EXPECT_EQ (result.getDynamicObject()->getProperties().size(), 1);
        ++promiseId;
    }
}

TEST_F (PageBridge, BrowserReadyCompletesEmptyAndCallsOnReadyEveryTime)
{
    page().pageInvokes ("browserReady", { 1, 2 }, 7);
    EXPECT_EQ (readyCalls, 1);
    const auto completion = completionFor (7);
    ASSERT_TRUE (completion.isObject());
    // The default of 1 means a missing result would read as 1, so this requires a result that is
    // present but void or undefined.
    EXPECT_TRUE (completion.getProperty ("result", 1).isVoid() || completion.getProperty ("result", 1).isUndefined());

    page().pageInvokes ("browserReady", {}, 8);
    EXPECT_EQ (readyCalls, 2);
    EXPECT_TRUE (completionFor (8).isObject());
}

TEST_F (PageBridge, RepaintReadyWithoutATakeOverDoesNothing)
{
    // repaintReady is sent both before and after browserReady, with an object payload and then a
    // number. None of these may call onReady beyond the single browserReady.
    page().pagePosts ("repaintReady", juce::var (new juce::DynamicObject()));
    page().pageInvokes ("browserReady", {}, 1);
    page().pagePosts ("repaintReady", 5);
    EXPECT_EQ (readyCalls, 1);
}

TEST_F (PageBridge, ThePageLearnsTheSevenRelaysAndTwoFunctions)
{
    const auto& script = page().start.documentStartScript;

    // Each name is wrapped in backslash-escaped quotes, as it appears inside a quoted string in
    // the document-start script.
    for (const auto* name : { "\\\"bake\\\"", "\\\"modulation\\\"", "\\\"noise\\\"", "\\\"highCut\\\"",
                              "\\\"lowCut\\\"", "\\\"mode\\\"", "\\\"noiseMode\\\"", "\\\"passKeyEvent\\\"",
                              "\\\"browserReady\\\"", "\\\"repaintReady\\\"" })
        EXPECT_TRUE (script.contains (name)) << name;
}

TEST_F (PageBridge, EachRelayReportsItsParametersRangeAndValue)
{
    // These are the two stepped parameters: mode takes the five whole values 0 to 4, and noiseMode
    // takes 0 or 1.
    const struct { const char* id; double start, end, interval; int numSteps; } cases[] = {
        { "mode", 0, 4, 1, 5 },
        { "noiseMode", 0, 1, 1, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        // Clearing the recorded scripts leaves only this request's answer: one propertiesChanged
        // event followed by one valueChanged.
        page().scripts.clear();
        pageSends (c.id, "requestInitialUpdate");
        const auto events = page().eventsWithId (juce::String ("__juce__slider") + c.id);
        ASSERT_EQ (events.size(), 2u);
        EXPECT_EQ (events[0].payload.getProperty ("eventType", {}).toString(), "propertiesChanged");
        EXPECT_EQ ((double) events[0].payload.getProperty ("start", {}), c.start);
        EXPECT_EQ ((double) events[0].payload.getProperty ("end", {}), c.end);
        EXPECT_EQ ((double) events[0].payload.getProperty ("interval", {}), c.interval);
        EXPECT_EQ ((int) events[0].payload.getProperty ("numSteps", {}), c.numSteps);
        EXPECT_EQ (events[1].payload.getProperty ("eventType", {}).toString(), "valueChanged");
    }

    // For the continuous parameters, the relay's name must match the parameter name cut to 100
    // characters. Its value must match the current value in real units, within 1e-3.
    for (const auto* id : { "bake", "modulation", "noise", "highCut", "lowCut" })
    {
        SCOPED_TRACE (id);
        auto* parameter = processor.getValueTreeState().getParameter (id);
        page().scripts.clear();
        pageSends (id, "requestInitialUpdate");
        const auto events = page().eventsWithId (juce::String ("__juce__slider") + id);
        ASSERT_EQ (events.size(), 2u);
        EXPECT_EQ (events[0].payload.getProperty ("name", {}).toString(), parameter->getName (100));
        EXPECT_NEAR ((double) events[1].payload.getProperty ("value", {}),
                     parameter->convertFrom0to1 (parameter->getValue()), 1e-3);
    }
}

TEST_F (PageBridge, PageValuesSetParametersUnlessUnchanged)
{
    auto* mode = processor.getValueTreeState().getParameter ("mode");
    const auto current = mode->convertFrom0to1 (mode->getValue());

    // Sending the value the parameter already has must not notify the host.
    pageSends ("mode", "valueChanged", current);
    EXPECT_EQ (hostNotifications, 0);

    // A new value sets the parameter and notifies the host exactly once.
    pageSends ("mode", "valueChanged", 3);
    EXPECT_EQ (hostNotifications, 1);
    EXPECT_EQ ((int) processor.getValueTreeState().getRawParameterValue ("mode")->load(), 3);

    // Host changes reach the page.
    page().scripts.clear();
    // A change made from the host side must send exactly one valueChanged event to the noise
    // relay.
    processor.getValueTreeState().getParameter ("noise")->setValueNotifyingHost (0.25f);
    const auto events = page().eventsWithId ("__juce__slidernoise");
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].payload.getProperty ("eventType", {}).toString(), "valueChanged");
}

} // namespace
