// The editor under real input: the built TOLP.vst3 in a host whose window is a
// plain X client window at a fixed place, driven with XTEST pointer and key
// events as a user's would arrive, and parameters read back from the host.
#include "hosting/PluginHost.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "input/PageLayout.h"
#include "input/RealInput.h"
#include "support/ProcessWatch.h"

#include <csignal>
#include <cstring>
#include <map>

using process_watch::childrenOf;
using process_watch::helperProcesses;
using process_watch::pumpFor;
using process_watch::pumpUntil;
using real_input::Rgb;

namespace
{
const juce::File bundle (TOLP_VST3_PATH);
const juce::File pageBundle (TOLP_PAGE_BUNDLE_ZIP);

constexpr int windowLeft = 60, windowTop = 40;

// A settings folder of the test's own, so the editor opens at its default size.
struct ScopedConfigHome
{
    ScopedConfigHome()
    {
        folder.createDirectory();
        setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedConfigHome() { folder.deleteRecursively(); }

    juce::File folder = juce::File::createTempFile ("tolp-input");
};

// Counts the changes the host hears of each parameter.
struct ParameterLog : juce::AudioProcessorParameter::Listener
{
    explicit ParameterLog (juce::AudioProcessor& p) : plugin (p)
    {
        for (auto* parameter : plugin.getParameters())
            parameter->addListener (this);
    }

    ~ParameterLog() override
    {
        for (auto* parameter : plugin.getParameters())
            parameter->removeListener (this);
    }

    void parameterValueChanged (int index, float) override { ++changes[index]; }
    void parameterGestureChanged (int, bool) override {}

    int count (const char* id) const
    {
        const auto* parameter = TolpHosting::findParameter (plugin, id);
        const auto found = parameter != nullptr ? changes.find (parameter->getParameterIndex()) : changes.end();
        return found != changes.end() ? found->second : 0;
    }

    juce::AudioProcessor& plugin;
    std::map<int, int> changes;
};

// The web view helper's processes below this one, by their names.
std::set<int> processesNamed (const std::string& prefix)
{
    std::set<int> found;

    for (auto helper : helperProcesses())
    {
        std::function<void (int)> walk = [&] (int pid)
        {
            for (auto child : childrenOf (pid))
            {
                std::string name;
                int parent = 0;

                if (process_watch::readProcess (child, name, parent) && name.rfind (prefix, 0) == 0)
                    found.insert (child);

                walk (child);
            }
        };
        walk (helper);
    }

    return found;
}

//==============================================================================
// The plug-in loaded in a host, its editor shown inside a plain X window.
class HostedEditor
{
public:
    explicit HostedEditor (const real_input::Connection& x) : connection (x)
    {
        juce::String error;
        plugin = TolpHosting::loadVst3 (bundle, 48000.0, 512, error);

        if (plugin == nullptr)
        {
            problem = error;
            return;
        }

        log = std::make_unique<ParameterLog> (*plugin);
    }

    ~HostedEditor()
    {
        close();
        log.reset();
    }

    bool isLoaded() const { return plugin != nullptr; }

    // Opens the editor in the client window, which follows the editor's size.
    bool open()
    {
        editor.reset (plugin->createEditor());

        if (editor == nullptr)
            return false;

        window = std::make_unique<real_input::ClientWindow> (connection, windowLeft, windowTop,
                                                             editor->getWidth(), editor->getHeight());
        host = std::make_unique<juce::Component>();
        host->setBounds (editor->getLocalBounds());
        host->addAndMakeVisible (*editor);
        host->addToDesktop (0, reinterpret_cast<void*> (window->handle()));
        host->setVisible (true);
        sizeFollower = std::make_unique<SizeFollower> (*this);
        return true;
    }

    int width() const  { return editor->getWidth(); }
    int height() const { return editor->getHeight(); }

    void close()
    {
        sizeFollower.reset();

        if (host != nullptr && editor != nullptr)
            host->removeChildComponent (editor.get());

        editor.reset();
        host.reset();
        window.reset();
    }

    // A point of the editor in screen coordinates.
    juce::Point<int> onScreen (juce::Point<int> p) const { return p + juce::Point<int> (windowLeft, windowTop); }

    Rgb pixel (juce::Point<int> p) const
    {
        const auto s = onScreen (p);
        return connection.pixel (s.x, s.y);
    }

    // Waits until the page's scene is drawn: the points (on different objects
    // of the scene) show different colours, which no plain fill does (the
    // view's background, a window's background, the canvas's clear colour).
    bool waitForScene (const std::function<std::vector<juce::Point<int>>()>& points, int timeoutMs = 60000) const
    {
        return pumpUntil ([&]
        {
            std::vector<Rgb> colours;

            for (auto p : points())
            {
                const auto c = pixel (p);

                if (std::find (colours.begin(), colours.end(), c) != colours.end())
                    return false;

                colours.push_back (c);
            }

            return true;
        }, timeoutMs);
    }

    // The share of a grid over the picture's middle (the sky, the owl and the
    // mountains) that is as light as paper: the manual covers it when shown.
    double lightShare() const
    {
        const auto width = this->width(), height = this->height();
        const auto pixels = connection.capture (windowLeft, windowTop, width, height);
        int light = 0, total = 0;

        for (int row = 0; row < 16; ++row)
            for (int column = 0; column < 16; ++column)
            {
                const auto x = width / 10 + column * (width * 8 / 10) / 16;
                const auto y = height / 5 + row * (height * 2 / 5) / 16;
                const auto& c = pixels[(size_t) (y * width + x)];
                light += (c.r > 200 && c.g > 190 && c.b > 170) ? 1 : 0;
                ++total;
            }

        return (double) light / total;
    }

    // Writes what the editor shows to a PNG file.
    void saveScreenshot (const juce::File& file) const
    {
        const auto width = this->width(), height = this->height();
        const auto pixels = connection.capture (windowLeft, windowTop, width, height);

        if (pixels.size() != (size_t) (width * height))
            return;

        juce::Image image (juce::Image::RGB, width, height, false);

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const auto& c = pixels[(size_t) (y * width + x)];
                image.setPixelAt (x, y, juce::Colour ((juce::uint8) c.r, (juce::uint8) c.g, (juce::uint8) c.b));
            }

        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    //==========================================================================
    // Pointer gestures at editor positions, paced like a quick user.
    void moveTo (juce::Point<int> p) const
    {
        const auto s = onScreen (p);
        connection.moveTo (s.x, s.y);
        pumpFor (40);
    }

    void click (juce::Point<int> p) const
    {
        moveTo (p);
        connection.button (true);
        pumpFor (40);
        connection.button (false);
        pumpFor (40);
    }

    // Presses at from, moves by delta in steps, and releases once the host
    // has heard the change (the page applies a drag in its animation frames).
    bool drag (juce::Point<int> from, juce::Point<int> delta, const std::function<bool()>& changed) const
    {
        moveTo (from);
        connection.button (true);
        pumpFor (40);

        for (int step = 1; step <= 4; ++step)
            moveTo (from + delta * step / 4);

        const auto ok = pumpUntil (changed, 10000);
        connection.button (false);
        pumpFor (40);
        return ok;
    }

    //==========================================================================
    juce::AudioProcessorParameter& parameter (const char* id) const
    {
        auto* p = TolpHosting::findParameter (*plugin, id);
        jassert (p != nullptr);
        return *p;
    }

    float value (const char* id) const { return parameter (id).getValue(); }
    int changes (const char* id) const { return log->count (id); }

    const real_input::Connection& connection;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<ParameterLog> log;
    std::unique_ptr<real_input::ClientWindow> window;
    std::unique_ptr<juce::Component> host;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::String problem;

private:
    // The host's window takes the size the editor asks for.
    struct SizeFollower : juce::ComponentListener
    {
        explicit SizeFollower (HostedEditor& o) : owner (o) { owner.editor->addComponentListener (this); }
        ~SizeFollower() override { owner.editor->removeComponentListener (this); }

        void componentMovedOrResized (juce::Component& c, bool, bool wasResized) override
        {
            if (! wasResized)
                return;

            owner.host->setSize (c.getWidth(), c.getHeight());
            owner.window->resize (c.getWidth(), c.getHeight());
        }

        HostedEditor& owner;
    };

    std::unique_ptr<SizeFollower> sizeFollower;
};

//==============================================================================
struct EditorInput : ::testing::Test
{
    void SetUp() override
    {
        if (! x.isOpen())
            GTEST_SKIP() << "no X display";

        ASSERT_TRUE (x.hasXTest()) << "the X server has no XTEST extension";
        auto loaded = page_layout::Scene::load (pageBundle);
        ASSERT_TRUE (loaded.has_value()) << "page models not found in " << pageBundle.getFullPathName();
        scene = std::move (*loaded);

        hosted = std::make_unique<HostedEditor> (x);
        ASSERT_TRUE (hosted->isLoaded()) << hosted->problem;
        ASSERT_TRUE (hosted->open());
        ASSERT_TRUE (hosted->waitForScene (scenePoints()))
            << "the page never appeared";
    }

    // A failed test leaves a picture of the editor among the test artefacts.
    void TearDown() override
    {
        if (hosted != nullptr && HasFailure())
            hosted->saveScreenshot (juce::File (TOLP_BINARY_DIR).getChildFile ("test-artefacts/editor-input")
                                        .getChildFile (juce::String (::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".png"));

        hosted.reset();
    }

    // Points where the scene is drawn once the page shows.
    std::function<std::vector<juce::Point<int>>()> scenePoints() const
    {
        return [this] { return std::vector<juce::Point<int>> { at ("FireDial"), at ("SlidingInner"), at ("Chicken"), at ("Fish") }; };
    }

    // A named object of the page's scene, in editor pixels.
    juce::Point<int> at (const char* name) const
    {
        const auto p = scene.find (name);
        EXPECT_TRUE (p.has_value()) << name;
        return page_layout::project (p.value_or (page_layout::Point3 {}), hosted->width(), hosted->height());
    }

    // A cut-off handle where the host's value puts it.
    juce::Point<int> handle (const char* id) const
    {
        auto p = *scene.find (std::strcmp (id, "lowCut") == 0 ? "SliderLowHandle" : "SliderHighHandle");
        p.x += page_layout::handleOffset (hosted->value (id) * 2.0 - 1.0);
        return page_layout::project (p, hosted->width(), hosted->height());
    }

    juce::Point<int> manualButton() const
    {
        const auto centre = page_layout::circleCentre (*scene.find ("Egg"), *scene.find ("Fish"), *scene.find ("Pizza"));
        return page_layout::project (centre, hosted->width(), hosted->height());
    }

    // Clicks the noise-mode bar and waits for the host to hear the toggle.
    bool toggleNoiseMode (int timeoutMs = 10000)
    {
        const auto before = hosted->changes ("noiseMode");
        hosted->click (at ("SlidingInner"));
        return pumpUntil ([&] { return hosted->changes ("noiseMode") > before; }, timeoutMs);
    }

    ScopedConfigHome configHome;
    real_input::Connection x;
    page_layout::Scene scene;
    std::unique_ptr<HostedEditor> hosted;
};

TEST_F (EditorInput, HandlePressesAndDragsNeverFlipNoiseModeWhileABarClickTogglesItOnce)
{
    auto& h = *hosted;
    const auto noiseMode = h.value ("noiseMode");

    struct Gesture { const char* id; int dx; };
    const Gesture gestures[] = {
        { "lowCut", 0 }, { "lowCut", 90 }, { "lowCut", -40 },
        { "highCut", 0 }, { "highCut", -90 }, { "highCut", 40 },
    };

    for (const auto& g : gestures)
    {
        SCOPED_TRACE (juce::String (g.id) + " by " + juce::String (g.dx));
        const auto start = h.value (g.id);

        if (g.dx == 0)
            h.click (handle (g.id));
        else
            EXPECT_TRUE (h.drag (handle (g.id), { g.dx, 0 }, [&] { return h.value (g.id) != start; }))
                << "the drag did not reach the host";
    }

    // The bar click is the last event the page handles, so every press above
    // has been handled by the time the host hears it.
    ASSERT_TRUE (toggleNoiseMode());
    EXPECT_EQ (h.changes ("noiseMode"), 1) << "a handle press changed noiseMode";
    EXPECT_NE (h.value ("noiseMode"), noiseMode);

    ASSERT_TRUE (toggleNoiseMode());
    EXPECT_EQ (h.changes ("noiseMode"), 2);
    EXPECT_EQ (h.value ("noiseMode"), noiseMode);
}

TEST_F (EditorInput, TheClickThatClosesTheManualChangesNothing)
{
    auto& h = *hosted;
    const auto mode = h.value ("mode");
    const auto lightBefore = h.lightShare();

    h.click (manualButton());
    ASSERT_TRUE (pumpUntil ([&] { return h.lightShare() > 0.6; }, 20000))
        << "the manual never appeared (light share " << lightBefore << " before)";

    // The closing click lands on a mode button other than the selected one.
    h.click (at (mode < 0.5f ? "Mushroom" : "Chicken"));
    ASSERT_TRUE (pumpUntil ([&] { return h.lightShare() < 0.3; }, 20000)) << "the manual did not close";

    ASSERT_TRUE (toggleNoiseMode());
    EXPECT_EQ (h.changes ("mode"), 0);
    EXPECT_EQ (h.value ("mode"), mode);
}

TEST_F (EditorInput, DialDragsAndModeClicksReachTheHost)
{
    auto& h = *hosted;

    for (const auto& [dial, id] : { std::pair { "FireDial", "bake" }, { "GrinDial", "modulation" }, { "TvDial", "noise" } })
    {
        SCOPED_TRACE (dial);
        const auto start = h.value (id);
        ASSERT_TRUE (h.drag (at (dial), { 0, -40 }, [&] { return h.value (id) > start + 0.05f; }))
            << "dragging up did not raise " << id;
        EXPECT_EQ (h.changes ("noiseMode"), 0);
    }

    for (const auto& [button, index] : { std::pair { "Chicken", 1 }, { "Mushroom", 3 }, { "Egg", 0 } })
    {
        SCOPED_TRACE (button);
        h.click (at (button));
        EXPECT_TRUE (pumpUntil ([&] { return juce::roundToInt (h.value ("mode") * 4.0f) == index; }, 10000));
    }
}

TEST_F (EditorInput, ForwardedKeysCarryTheirModifiersToTheHostWindow)
{
    auto& h = *hosted;

    // A click on the scene away from the controls gives the page the keyboard.
    h.click ({ h.width() / 2, h.height() / 8 });
    h.window->takeKeyEvents();

    // Keys typed, and the events the host window must see: X's convention is
    // the modifier state before the event.
    struct Step { KeySym key; bool down; unsigned state; };
    const std::vector<std::vector<Step>> sequences {
        { { XK_Control_L, true, 0 }, { XK_s, true, ControlMask }, { XK_s, false, ControlMask }, { XK_Control_L, false, ControlMask } },
        { { XK_Shift_L, true, 0 }, { XK_a, true, ShiftMask }, { XK_a, false, ShiftMask }, { XK_Shift_L, false, ShiftMask } },
        { { XK_Alt_L, true, 0 }, { XK_f, true, Mod1Mask }, { XK_f, false, Mod1Mask }, { XK_Alt_L, false, Mod1Mask } },
        { { XK_Control_L, true, 0 }, { XK_Shift_L, true, ControlMask }, { XK_z, true, ControlMask | ShiftMask },
          { XK_z, false, ControlMask | ShiftMask }, { XK_Shift_L, false, ControlMask | ShiftMask }, { XK_Control_L, false, ControlMask } },
    };

    for (const auto& sequence : sequences)
    {
        std::vector<std::tuple<bool, KeySym, unsigned>> expected, seen;

        for (const auto& step : sequence)
        {
            x.key (step.key, step.down);
            expected.emplace_back (step.down, step.key, step.state);
        }

        pumpUntil ([&]
        {
            for (const auto& e : h.window->takeKeyEvents())
                if (e.sent)
                    seen.emplace_back (e.press, e.keySym, e.state & (ShiftMask | ControlMask | Mod1Mask));

            return seen.size() >= expected.size();
        }, 10000);

        EXPECT_EQ (seen, expected) << "(press, key sym, state) for " << XKeysymToString (sequence.front().key) << " ...";
    }
}

// Kills the page's web process; true when another one takes its place.
bool killWebProcessAndWaitForAnother (int timeoutMs)
{
    const auto webProcesses = processesNamed ("WebKitWebProces");

    if (webProcesses.size() != 1)
        return false;

    kill (*webProcesses.begin(), SIGKILL);

    return pumpUntil ([&]
    {
        const auto now = processesNamed ("WebKitWebProces");
        return now.size() == 1 && now != webProcesses;
    }, timeoutMs);
}

TEST_F (EditorInput, AKilledWebProcessIsReplacedAndThePageAnswersAgain)
{
    auto& h = *hosted;
    ASSERT_TRUE (killWebProcessAndWaitForAnother (20000)) << "no new web process";

    ASSERT_TRUE (h.waitForScene (scenePoints()));
    // The old page's last frame may still show while the new one loads: click
    // until the page answers.
    EXPECT_TRUE (pumpUntil ([&] { return toggleNoiseMode (2000); }, 40000)) << "the page never answered again";
}

// The helper gives up on a page whose web process keeps ending: it reloads at
// most three times within a window (a minute) whose length these tests set
// through the helper's environment (the plug-in starts it with the host's).
struct ScopedReloadWindow
{
    explicit ScopedReloadWindow (int ms)  { setenv ("TOLP_WEBVIEW_RELOAD_WINDOW_MS", std::to_string (ms).c_str(), 1); }
    ~ScopedReloadWindow()                 { unsetenv ("TOLP_WEBVIEW_RELOAD_WINDOW_MS"); }
};

template <int windowMs>
struct EditorWithReloadWindow : EditorInput
{
    static constexpr int window = windowMs;
    ScopedReloadWindow reloadWindow { windowMs }; // set before SetUp starts the helper

    // The message in the page's place (drawn by the helper, or by the plug-in
    // when the helper itself has ended): the editor is the page's background
    // colour but for light text in its middle.
    bool showsStoppedMessage() const
    {
        const auto width = hosted->width(), height = hosted->height();
        const auto pixels = x.capture (windowLeft, windowTop, width, height);

        if (pixels.size() != (size_t) (width * height))
            return false;

        int background = 0, lightInMiddle = 0;

        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
            {
                const auto& c = pixels[(size_t) (row * width + column)];
                background += (c == Rgb { 25, 25, 25 }) ? 1 : 0;

                if (c.r > 180 && c.g > 180 && c.b > 180 && std::abs (column - width / 2) < width / 3
                    && std::abs (row - height / 2) < height / 4)
                    ++lightInMiddle;
            }

        return background > width * height * 9 / 10 && lightInMiddle >= 50;
    }
};

using EditorCrashesSpacedApart = EditorWithReloadWindow<6000>;
using EditorCrashesInABurst = EditorWithReloadWindow<600000>;

// Five kills, each once the page answers again, and never more than three
// within the window: the fourth waits until the first reload has left it
// (measured from when its replacement appeared, which follows the helper's
// own count of it). The page comes back every time.
TEST_F (EditorCrashesSpacedApart, TheEditorComesBackAfterEveryKill)
{
    std::vector<juce::uint32> replacedAt;

    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE (i + 1);

        if (i >= 3)
            pumpUntil ([&] { return juce::Time::getMillisecondCounter() - replacedAt[(size_t) i - 3] > (juce::uint32) window; },
                       window + 1000);

        ASSERT_TRUE (killWebProcessAndWaitForAnother (20000)) << "no new web process";
        replacedAt.push_back (juce::Time::getMillisecondCounter());
        ASSERT_TRUE (pumpUntil ([&] { return toggleNoiseMode (2000); }, 40000)) << "the page never answered again";
    }
}

// Three kills, each once the page answers again, are three reloads within the
// window; the fourth kill gives up on the page: the message, no further web
// process, and closing and reopening the editor brings the page back, as the
// message says.
TEST_F (EditorCrashesInABurst, AfterThreeReloadsTheEditorSaysItStoppedAndReopeningRestartsIt)
{
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i + 1);
        ASSERT_TRUE (killWebProcessAndWaitForAnother (20000)) << "no new web process";
        ASSERT_TRUE (pumpUntil ([&] { return toggleNoiseMode (2000); }, 40000)) << "the page never answered again";
    }

    const auto last = processesNamed ("WebKitWebProces");
    ASSERT_EQ (last.size(), 1u);
    kill (*last.begin(), SIGKILL);

    EXPECT_TRUE (pumpUntil ([&] { return showsStoppedMessage(); }, 30000)) << "no message";
    EXPECT_TRUE (processesNamed ("WebKitWebProces").empty()) << "a web process started after the message";

    hosted->close();
    ASSERT_TRUE (hosted->open());
    EXPECT_TRUE (hosted->waitForScene (scenePoints())) << "the reopened editor shows no page";
}

// Every web process is killed as soon as it shows, before its page loads, as
// a page that crashes its process at once on every load would: after a few
// at most the editor says it stopped, and no process follows.
TEST_F (EditorCrashesInABurst, WebProcessesKilledAsTheyStartEndInTheMessage)
{
    std::set<int> killed;
    auto lastLook = juce::Time::getMillisecondCounter();
    bool stopped = false;

    pumpUntil ([&]
    {
        for (auto pid : processesNamed ("WebKitWebProces"))
            if (killed.insert (pid).second)
                kill (pid, SIGKILL);

        // A look at the screen now and then, not on every turn of the loop.
        if (juce::Time::getMillisecondCounter() - lastLook > 100)
        {
            lastLook = juce::Time::getMillisecondCounter();
            stopped = showsStoppedMessage();
        }

        return stopped || killed.size() > 8;
    }, 120000);

    EXPECT_TRUE (stopped) << "no message after " << killed.size() << " web processes";
    EXPECT_LE (killed.size(), 4u) << "web processes started: more than the first and three replacements";
    EXPECT_TRUE (processesNamed ("WebKitWebProces").empty()) << "a web process started after the message";
}

//==============================================================================
// From the moment the plug-in's editor shows until the page draws, the editor
// shows the web view's background colour and nothing else: no window of the
// helper may show its own colour first.
TEST (EditorOpening, ShowsTheBackgroundColourUntilThePageDraws)
{
    real_input::Connection x;

    if (! x.isOpen())
        GTEST_SKIP() << "no X display";

    ScopedConfigHome configHome;
    HostedEditor hosted (x);
    ASSERT_TRUE (hosted.isLoaded()) << hosted.problem;
    ASSERT_TRUE (hosted.open());

    constexpr Rgb viewBackground { 25, 25, 25 }, canvasClear { 74, 61, 71 };
    bool editorShown = false;
    struct Seen { int samples = 0; double first = 0, last = 0; };
    std::map<std::tuple<int, int, int>, Seen> unexpected;
    const auto start = juce::Time::getMillisecondCounterHiRes();

    // One row across the middle of the editor, sampled as often as the loop turns.
    const auto sceneDrawn = pumpUntil ([&]
    {
        const auto width = hosted.width();
        const auto row = x.capture (windowLeft, windowTop + hosted.height() / 2, width, 1);
        std::set<std::tuple<int, int, int>> distinct;

        for (int i = width / 24; i < width; i += width / 12)
            distinct.insert ({ row[(size_t) i].r, row[(size_t) i].g, row[(size_t) i].b });

        // The page's scene: many colours along the row, which no plain fill gives.
        if (distinct.size() > 4)
            return true;

        for (const auto& [r, g, b] : distinct)
        {
            const Rgb c { r, g, b };
            editorShown = editorShown || c == viewBackground;

            if (editorShown && c != viewBackground && c != canvasClear)
            {
                auto& seen = unexpected[{ r, g, b }];
                const auto now = juce::Time::getMillisecondCounterHiRes() - start;
                seen.first = seen.samples++ == 0 ? now : seen.first;
                seen.last = now;
            }
        }

        return false;
    }, 60000);

    ASSERT_TRUE (sceneDrawn) << "the page never drew";
    EXPECT_TRUE (editorShown);

    for (const auto& [colour, seen] : unexpected)
        ADD_FAILURE() << "before the page drew, the editor showed (" << std::get<0> (colour) << ", "
                      << std::get<1> (colour) << ", " << std::get<2> (colour) << ") in " << seen.samples
                      << " samples over " << juce::roundToInt (seen.last - seen.first) << " ms";
}

} // namespace
