// The web-view layer without a browser: scripts sent to the page, the page
// protocol (native functions, events, start-up data), slider relays and
// parameter attachments, and the helper's message framing.
#include <gtest/gtest.h>

#include "support/FakeWebPlatform.h"
#include "support/TestProcessor.h"
#include "HelperProtocol.h"
#include "NavigationPolicy.h"
#include "PageRecovery.h"
#include "PageScript.h"
#include "WebSliderParameterAttachment.h"

using testing_webview::FakeWebPlatform;
using testing_webview::ScopedFakePlatforms;
using webview::WebBrowserComponent;

namespace
{

// The start-up data embedded in a document-start script.
juce::var startUpData (const juce::String& script)
{
    // Text that the start script places in front of the JSON-encoded start-up data.
    const juce::String marker ("initialisationData: JSON.parse(");
    const auto start = script.indexOf (marker);

    // No marker means no start-up data; a void var then makes listOf return an empty string.
    if (start < 0)
        return {};

    const auto end = script.indexOf (start, "),\n");
    // The data sits in the script as a quoted string literal; JSON::fromString unquotes it and the
    // second parse turns that JSON text into an object.
    return juce::JSON::parse (juce::JSON::fromString (script.substring (start + marker.length(), end)).toString());
}

// Joins an array property's items with commas in stored order; a missing or non-array property
// gives an empty string, so an empty list and an absent one compare alike.
juce::String listOf (const juce::var& data, const char* name)
{
    juce::StringArray items;

    if (auto* array = data.getProperty (name, {}).getArray())
        for (auto& v : *array)
            items.add (v.toString());

    return items.joinIntoString (",");
}

// Each text could end a literal or a line early: quotes, backslashes, control characters, U+2028
// and U+2029, a closing call and a closing script tag, plus non-ASCII text. Each must quote to one
// literal that decodes back unchanged.
TEST (WebViewPageScript, QuotedTextIsOneSafeLiteralThatReadsBackUnchanged)
{
    const juce::String cases[] = {
        "plain",
        "",
        "say \"hi\"",
        "back\\slash",
        "two\nlines\r\n",
        "tab\there",
        juce::String::charToString (1) + "control" + juce::String::charToString (0x1f),
        "ends the line" + juce::String::charToString (0x2028) + "and" + juce::String::charToString (0x2029),
        "\"); alert(1); (\"",
        "</script><script>",
        juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac"),
    };

    for (const auto& text : cases)
    {
        SCOPED_TRACE (text.toStdString());
        const auto quoted = webview::PageScript::quoteJavascriptString (text);

        // One literal: starts and ends with a quote, with no raw quote, line
        // break or line separator inside.
        ASSERT_TRUE (quoted.startsWithChar ('"') && quoted.endsWithChar ('"'));
        const auto inner = quoted.substring (1, quoted.length() - 1);

        // A backslash consumes the character after it, so escaped quotes pass while a bare quote
        // fails.
        for (int i = 0; i < inner.length(); ++i)
        {
            const auto c = inner[i];
            EXPECT_FALSE (c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029 || c < 0x20);

            if (c == '\\')
                ++i; // skip the escaped character
            else
                EXPECT_NE (c, '"');
        }

        // The escapes are JSON's too, so a JSON reader gives the text back.
        EXPECT_EQ (juce::JSON::fromString (quoted).toString(), text);
    }
}

// The event script must be a single call whose arguments parse as JSON, with a payload carrying a
// quote, a newline and a backslash.
TEST (WebViewPageScript, EventScriptCarriesIdAndPayloadSafely)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("name", "a \"quoted\"\nname\\");
    const auto script = webview::PageScript::emitEventScript ("__juce__sliderbake", juce::var (object));

    const juce::String prefix ("window.__JUCE__.backend.emitByBackend(");
    ASSERT_TRUE (script.startsWith (prefix));
    ASSERT_TRUE (script.endsWith (");"));
    // The text between the prefix and the closing ");" is wrapped in brackets so a JSON reader
    // parses it as an array of two arguments.
    const auto args = juce::JSON::parse ("[" + script.substring (prefix.length(), script.length() - 2) + "]");
    ASSERT_EQ (args.size(), 2);
    EXPECT_EQ (args[0].toString(), "__juce__sliderbake");
    // The payload arrives as a string holding JSON, so it is parsed a second time before the name
    // is read.
    EXPECT_EQ (juce::JSON::fromString (args[1].toString()).getProperty ("name", {}).toString(), "a \"quoted\"\nname\\");
}

// Only the juce scheme with host juce.backend and a path starting with a slash is allowed; a
// missing slash, a longer host, other schemes and the empty string are refused.
TEST (WebViewNavigation, OnlyTheResourceRootIsAllowed)
{
    const std::pair<const char*, bool> cases[] = {
        { "juce://juce.backend/", true },
        { "juce://juce.backend/index.html", true },
        { "juce://juce.backend/assets/index.js?x=1", true },
        { "juce://juce.backend", false },
        { "juce://juce.backend.example.com/", false },
        { "juce://other/", false },
        { "https://example.com/", false },
        { "http://juce.backend/", false },
        { "file:///etc/passwd", false },
        { "about:blank", false },
        { "data:text/html,<p>hi</p>", false },
        { "", false },
    };

    for (const auto& [url, allowed] : cases)
        EXPECT_EQ (webview::isAllowedNavigation (url), allowed) << url;
}

// Times (ms) at which the web process ends, and what the limit answers to
// each: 'R' reload, 'S' stopped.
TEST (WebViewReloadLimit, AtMostThreeReloadsWithinAnyWindowThenStoppedForGood)
{
    // windowMs is the sliding window; endsAtMs are the times passed to allowReload, and expected
    // has one answer per time.
    struct Case { const char* name; int windowMs; std::vector<int> endsAtMs; const char* expected; };
    const Case cases[] = {
        { "a burst", 60000, { 0, 100, 200, 300 }, "RRRS" },
        { "stopped stays stopped", 60000, { 0, 100, 200, 300, 600000 }, "RRRSS" },
        { "spaced apart", 60000, { 0, 20000, 40000, 60000, 80000, 100000, 120000 }, "RRRRRRR" },
        { "the fourth just inside the window", 60000, { 0, 20000, 40000, 59999 }, "RRRS" },
        { "old reloads leave the window one by one", 6000, { 0, 1000, 2000, 6000, 7000, 8000, 8500 }, "RRRRRRS" },
    };

    for (const auto& c : cases)
    {
        // A fresh limit per case, since a stopped limit keeps refusing, as the second row shows
        // even at 600000.
        webview::ReloadLimit limit { std::chrono::milliseconds (c.windowMs) };
        std::string answers;

        // In row four, 59999 still has the reload at 0 inside the window, so the fourth is
        // stopped; in row three a reload exactly 60000 old no longer counts. With a 6000 window,
        // 6000, 7000 and 8000 pass as 0, 1000 and 2000 leave one at a time, and 8500 stops because
        // 6000, 7000 and 8000 fill the window.
        for (auto ms : c.endsAtMs)
            answers += limit.allowReload (webview::ReloadLimit::Clock::time_point {} + std::chrono::milliseconds (ms)) ? 'R' : 'S';

        EXPECT_EQ (answers, c.expected) << c.name;
    }
}

// Only a positive whole number of milliseconds is taken; unset, empty, zero, negative,
// trailing-garbage and non-numeric text all fall back to one minute.
TEST (WebViewReloadLimit, WindowFromTheEnvironmentTakesOnlyAPositiveWholeNumber)
{
    using namespace std::chrono;
    const std::pair<const char*, milliseconds> cases[] = {
        { nullptr, minutes (1) }, { "", minutes (1) }, { "6000", milliseconds (6000) }, { "600000", minutes (10) },
        { "0", minutes (1) }, { "-5", minutes (1) }, { "12x", minutes (1) }, { "abc", minutes (1) },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (webview::ReloadLimit::windowFromText (text), expected) << (text != nullptr ? text : "(unset)");
}

// Three frames are fed to FrameReader in chunks of 1, 3 and 7 bytes and all at once; every split
// must give the same frames. Declared lengths of 0 and one past maxFrameSize must break the
// reader.
TEST (WebViewHelperProtocol, FramesSurviveArbitrarySplitsAndBadLengthsBreakTheStream)
{
    using namespace webview::helper;

    std::string payload;
    appendU32 (payload, 0xdeadbeef);
    // The explicit length keeps the zero byte and the text after it, so framing must not stop at a
    // zero byte.
    payload += std::string ("with \0 zero", 11);
    const auto stream = encodeFrame (MessageType::resourceRequest, payload)
                        + encodeFrame (MessageType::clicked, {})
                        + encodeFrame (MessageType::pageMessage, "{\"eventId\":\"x\"}");

    for (std::size_t chunk : { std::size_t (1), std::size_t (3), std::size_t (7), stream.size() })
    {
        FrameReader reader;
        std::vector<Frame> frames;
        Frame frame;

        for (std::size_t pos = 0; pos < stream.size(); pos += chunk)
        {
            reader.append (stream.data() + pos, std::min (chunk, stream.size() - pos));

            // Drains every complete frame after each append; a partial frame stays buffered until
            // later chunks complete it.
            while (reader.next (frame))
                frames.push_back (frame);
        }

        ASSERT_EQ (frames.size(), 3u) << "chunk " << chunk;
        EXPECT_EQ (frames[0].type, MessageType::resourceRequest);
        EXPECT_EQ (frames[0].payload, payload);
        std::size_t pos = 0;
        std::uint32_t id = 0;
        // readU32 reads back the value appendU32 wrote at the start of the payload, advancing pos.
        ASSERT_TRUE (readU32 (frames[0].payload, pos, id));
        EXPECT_EQ (id, 0xdeadbeefu);
        EXPECT_EQ (frames[1].type, MessageType::clicked);
        EXPECT_TRUE (frames[1].payload.empty());
        EXPECT_EQ (frames[2].payload, "{\"eventId\":\"x\"}");
        EXPECT_FALSE (reader.isBroken());
    }

    // A declared length of 0 is refused even though a frame with an empty payload, like clicked
    // above, encodes and reads fine.
    for (std::uint32_t badLength : { 0u, maxFrameSize + 1 })
    {
        FrameReader reader;
        std::string bad;
        appendU32 (bad, badLength);
        bad += "xx";
        reader.append (bad.data(), bad.size());
        Frame frame;
        // A broken reader yields no frame even though bytes follow the length.
        EXPECT_FALSE (reader.next (frame));
        EXPECT_TRUE (reader.isBroken());
    }
}

//==============================================================================
struct WebViewProtocol : ::testing::Test
{
    // Declared before any view is built, so members are constructed with the fake platforms
    // already in place.
    ScopedFakePlatforms fakes;
    std::vector<juce::var> listenerPayloads;
    std::vector<juce::Array<juce::var>> calls;

    // Shared options: a listener for someEvent, an add function that records its arguments and
    // completes with their sum, a never function that does not complete, and custom start-up data
    // 42.
    WebBrowserComponent::Options options()
    {
        return WebBrowserComponent::Options()
            .withNativeIntegrationEnabled()
            .withEventListener ("someEvent", [this] (const juce::var& payload) { listenerPayloads.push_back (payload); })
            .withNativeFunction ("add", [this] (const juce::Array<juce::var>& args,
                                                WebBrowserComponent::NativeFunctionCompletion complete)
            {
                calls.push_back (args);
                // Completing hands the result back to the page; arguments 2 and 3 give 5.
                complete ((int) args[0] + (int) args[1]);
            })
            .withNativeFunction ("never", [] (const juce::Array<juce::var>&, WebBrowserComponent::NativeFunctionCompletion) {})
            .withInitialisationData ("custom", 42);
    }
};

// The start script must carry the lists the frontend library reads: platform, function names in
// registration order, global event ids, empty control lists when no relays are added, and the
// custom data.
TEST_F (WebViewProtocol, StartScriptHoldsTheStartUpDataTheFrontendLibraryReads)
{
    WebBrowserComponent view (options());
    const auto& script = ScopedFakePlatforms::of (view).start.documentStartScript;
    const auto data = startUpData (script);
    const auto list = [&data] (const char* name) { return listOf (data, name); };

    EXPECT_EQ (list ("__juce__platform"), "linux");
    EXPECT_EQ (list ("__juce__functions"), "add,never");
    EXPECT_EQ (list ("__juce__registeredGlobalEventIds"), "someEvent");
    EXPECT_EQ (list ("__juce__sliders"), "");
    EXPECT_EQ (list ("__juce__toggles"), "");
    EXPECT_EQ (list ("__juce__comboBoxes"), "");
    EXPECT_EQ (list ("custom"), "42");
    EXPECT_TRUE (script.contains ("window.webkit.messageHandlers.__JUCE__.postMessage"));
}

// Only a known function that completes sends __juce__complete, tagged with the promise id the page
// gave; the unknown name and the never function send nothing.
TEST_F (WebViewProtocol, NativeFunctionsCompleteWithTheirPromiseId)
{
    WebBrowserComponent view (options());
    auto& page = ScopedFakePlatforms::of (view);

    page.pageInvokes ("add", { 2, 3 }, 17);
    page.pageInvokes ("unknown", {}, 18);
    page.pageInvokes ("never", {}, 19);

    ASSERT_EQ (calls.size(), 1u);
    const auto completions = page.eventsWithId ("__juce__complete");
    ASSERT_EQ (completions.size(), 1u);
    EXPECT_EQ ((int) completions[0].payload.getProperty ("promiseId", {}), 17);
    EXPECT_EQ ((int) completions[0].payload.getProperty ("result", {}), 5);
}

// Only JSON naming a registered event id reaches a listener; an unregistered id, non-JSON text, an
// object without an id and an array are dropped, and none makes the view send a script.
TEST_F (WebViewProtocol, EventsReachTheirListenersAndBrokenMessagesAreIgnored)
{
    WebBrowserComponent view (options());
    auto& page = ScopedFakePlatforms::of (view);

    page.pagePosts ("someEvent", juce::JSON::parse ("{\"a\": 1}"));
    page.pagePosts ("otherEvent", 1);
    view.handleMessageFromPage ("not json");
    view.handleMessageFromPage ("{\"payload\": 3}");
    view.handleMessageFromPage ("[1, 2]");

    ASSERT_EQ (listenerPayloads.size(), 1u);
    EXPECT_EQ ((int) listenerPayloads[0].getProperty ("a", {}), 1);
    EXPECT_TRUE (page.scripts.empty());
}

// With integration off no start script is installed and neither functions nor listeners are
// reached.
TEST_F (WebViewProtocol, WithoutNativeIntegrationThePageReachesNothing)
{
    auto o = options().withNativeIntegrationEnabled (false);
    WebBrowserComponent view (o);
    auto& page = ScopedFakePlatforms::of (view);

    page.pageInvokes ("add", { 1, 1 }, 1);
    page.pagePosts ("someEvent", 1);

    EXPECT_TRUE (calls.empty());
    EXPECT_TRUE (listenerPayloads.empty());
    EXPECT_TRUE (page.start.documentStartScript.isEmpty());
}

//==============================================================================
// A processor with one parameter of each kind the page drives.
struct ParameterHost : testing_webview::ParameterOnlyProcessor, juce::AudioProcessorListener
{
    // One float whose name holds a quote and a newline, a skewed continuous float and a five-item
    // choice; the processor listener records every change and gesture.
    ParameterHost()
    {
        // Range -24 to 24 with interval 0.5 gives 48 / 0.5 + 1 = 97 steps, as the initial-update
        // test expects.
        addParameter (gain = new juce::AudioParameterFloat (juce::ParameterID { "gain", 1 }, "Gain \"dB\"\nx",
                                                            juce::NormalisableRange<float> (-24.0f, 24.0f, 0.5f, 1.0f), 0.0f,
                                                            juce::AudioParameterFloatAttributes().withLabel ("dB")));
        // Interval 0 makes cutoff continuous, so its step count is the processor default; skew 0.3
        // must reach the page unchanged.
        addParameter (cutoff = new juce::AudioParameterFloat (juce::ParameterID { "cutoff", 1 }, "Cutoff",
                                                              juce::NormalisableRange<float> (20.0f, 20000.0f, 0.0f, 0.3f), 1000.0f));
        addParameter (mode = new juce::AudioParameterChoice (juce::ParameterID { "mode", 1 }, "Mode",
                                                             juce::StringArray { "A", "B", "C", "D", "E" }, 0));
        addListener (this);
    }

    ~ParameterHost() override { removeListener (this); }

    // Records the index and value the listener receives; the tests count entries to see whether
    // the host was reached.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { changes.push_back ({ index, value }); }
    void audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { log += "begin "; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { log += "end "; }

    juce::AudioParameterFloat* gain = nullptr;
    juce::AudioParameterFloat* cutoff = nullptr;
    juce::AudioParameterChoice* mode = nullptr;
    std::vector<std::pair<int, float>> changes;
    std::string log;
};

// Members build in declaration order: fakes, host, relays, the view built with each relay's
// options, then the attachments joining each parameter to its relay; destruction runs in reverse,
// so attachments go before relays and host.
struct WebViewRelays : ::testing::Test
{
    ScopedFakePlatforms fakes;
    ParameterHost host;
    webview::WebSliderRelay gainRelay { "gain" }, cutoffRelay { "cutoff" }, modeRelay { "mode" };
    WebBrowserComponent view { WebBrowserComponent::Options().withNativeIntegrationEnabled()
                                   .withOptionsFrom (gainRelay).withOptionsFrom (cutoffRelay).withOptionsFrom (modeRelay) };
    webview::WebSliderParameterAttachment gainAttachment { *host.gain, gainRelay, nullptr };
    webview::WebSliderParameterAttachment cutoffAttachment { *host.cutoff, cutoffRelay, nullptr };
    webview::WebSliderParameterAttachment modeAttachment { *host.mode, modeRelay, nullptr };
    FakeWebPlatform& page = ScopedFakePlatforms::of (view);

    // Posts a slider event under "__juce__slider" plus the relay name; value is set only when
    // given, so a valueChanged can be sent without one.
    void pageSends (const juce::String& relay, const juce::String& eventType, std::optional<double> value = {})
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("eventType", eventType);

        if (value.has_value())
            object->setProperty ("value", *value);

        page.pagePosts ("__juce__slider" + relay, juce::var (object));
    }
};

// On requestInitialUpdate each relay sends two events: its range and names first, its current
// value second.
TEST_F (WebViewRelays, InitialUpdateSendsRangeThenValue)
{
    const struct
    {
        const char* relay;
        double start, end, skew, interval;
        int numSteps;
        const char* name;
        const char* label;
        double value;
    } cases[] = {
        { "gain", -24, 24, 1, 0.5, 97, "Gain \"dB\"\nx", "dB", 0 },
        { "cutoff", 20, 20000, 0.3, 0, juce::AudioProcessor::getDefaultNumParameterSteps(), "Cutoff", "", 1000 },
        { "mode", 0, 4, 1, 1, 5, "Mode", "", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.relay);
        // Cleared per case so eventsWithId sees only the answers to this request.
        page.scripts.clear();
        pageSends (c.relay, "requestInitialUpdate");

        const auto events = page.eventsWithId (juce::String ("__juce__slider") + c.relay);
        ASSERT_EQ (events.size(), 2u);
        const auto& props = events[0].payload;
        EXPECT_EQ (props.getProperty ("eventType", {}).toString(), "propertiesChanged");
        EXPECT_NEAR ((double) props.getProperty ("start", {}), c.start, 1e-6);
        EXPECT_NEAR ((double) props.getProperty ("end", {}), c.end, 1e-6);
        EXPECT_NEAR ((double) props.getProperty ("skew", {}), c.skew, 1e-6);
        EXPECT_NEAR ((double) props.getProperty ("interval", {}), c.interval, 1e-6);
        EXPECT_EQ ((int) props.getProperty ("numSteps", {}), c.numSteps);
        // The gain name comes through with its quote and newline intact.
        EXPECT_EQ (props.getProperty ("name", {}).toString(), c.name);
        EXPECT_EQ (props.getProperty ("label", {}).toString(), c.label);
        EXPECT_TRUE (props.hasProperty ("parameterIndex"));
        EXPECT_EQ (events[1].payload.getProperty ("eventType", {}).toString(), "valueChanged");
        EXPECT_NEAR ((double) events[1].payload.getProperty ("value", {}), c.value, 1e-3);
    }
}

// A page value sets the parameter inside one begin/end gesture, gives exactly one change and is
// sent back to the page.
TEST_F (WebViewRelays, PageValueSetsParameterAsOneGestureAndIsEchoed)
{
    pageSends ("gain", "valueChanged", 6.5);

    EXPECT_EQ (host.log, "begin end ");
    ASSERT_EQ (host.changes.size(), 1u);
    EXPECT_FLOAT_EQ (host.gain->get(), 6.5f);
    EXPECT_NEAR (gainRelay.getValue(), 6.5f, 1e-6);

    const auto echoes = page.eventsWithId ("__juce__slidergain");
    ASSERT_FALSE (echoes.empty());
    EXPECT_EQ (echoes.back().payload.getProperty ("eventType", {}).toString(), "valueChanged");
    EXPECT_NEAR ((double) echoes.back().payload.getProperty ("value", {}), 6.5, 1e-6);

    // A choice takes its index.
    pageSends ("mode", "valueChanged", 3);
    // For a choice the page value is the index, so 3 selects the fourth item.
    EXPECT_EQ (host.mode->getIndex(), 3);
}

// A value equal to the current one (cutoff is already 1000), a missing value and a non-numeric
// value reach no gesture and no change.
TEST_F (WebViewRelays, UnchangedOrMalformedPageValuesDoNotReachTheHost)
{
    pageSends ("cutoff", "valueChanged", 1000.0);
    pageSends ("gain", "valueChanged");
    auto* object = new juce::DynamicObject();
    object->setProperty ("eventType", "valueChanged");
    object->setProperty ("value", "loud");
    page.pagePosts ("__juce__slidergain", juce::var (object));

    EXPECT_TRUE (host.changes.empty());
    EXPECT_EQ (host.log, "");
}

// Drag start and end open and close a gesture without a change; a host-side change is sent only to
// the relay attached to that parameter.
TEST_F (WebViewRelays, DragEventsBracketAGestureAndHostChangesReachThePage)
{
    pageSends ("cutoff", "sliderDragStarted");
    pageSends ("cutoff", "sliderDragEnded");
    EXPECT_EQ (host.log, "begin end ");

    page.scripts.clear();
    // The host sets 440 through its normalised value, so the page sees it mapped back through the
    // skewed range, within 0.01.
    host.cutoff->setValueNotifyingHost (host.cutoff->convertTo0to1 (440.0f));
    const auto events = page.eventsWithId ("__juce__slidercutoff");
    ASSERT_EQ (events.size(), 1u);
    EXPECT_NEAR ((double) events[0].payload.getProperty ("value", {}), 440.0, 0.01);
    EXPECT_TRUE (page.eventsWithId ("__juce__slidergain").empty());
}

TEST_F (WebViewRelays, RelaysListThemselvesForThePage)
{
    // Each relay adds its name to the slider list and its event id to the global ids, in the order
    // its options were added.
    EXPECT_EQ (listOf (startUpData (page.start.documentStartScript), "__juce__sliders"), "gain,cutoff,mode");
    EXPECT_EQ (listOf (startUpData (page.start.documentStartScript), "__juce__registeredGlobalEventIds"),
               "__juce__slidergain,__juce__slidercutoff,__juce__slidermode");
}

} // namespace
