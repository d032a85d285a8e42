/*
 * Keeps the editor page alive on the native side for as long as P owns this state. The constructor
 * builds the slider relays first, then the web view, whose options wire the relays, the bundle
 * resource provider, the "repaintReady" listener and two native functions. It then builds the zip
 * reader over the bundle bytes and the parameter attachments, and only then loads the page.
 * attachTo and detachFrom move the one web view between editors. The handshake is driven by
 * onReady, browserReadySeen and waitingForRepaint: a first page reports "browserReady", and a page
 * taken over by another editor reports "repaintReady" through the probe script. P creates the
 * state on the first attach and destroys it when the holding editor detaches.
 */
#include "Editor/PersistentWebViewState.h"

#include "BinaryData.h"
#include "Editor/BundleResources.h"
#include "Editor/WebViewKeys.h"

namespace
{
    // A pointer and size into bytes this struct does not own; a null data pointer means no test
    // bundle is set.
    struct BundleBytes
    {
        const void* data = nullptr;
        size_t size = 0;
    };

    // Function-local static shared by every state in the process, so it must be set before the
    // state is constructed to take effect.
    BundleBytes& testBundle()
    {
        static BundleBytes bytes;
        return bytes;
    }

    BundleBytes currentBundle()
    {
        if (testBundle().data != nullptr)
            return testBundle();

        return { BinaryData::WebViewBundle_zip, (size_t) BinaryData::WebViewBundle_zipSize };
    }

    // The id must exist in the owner's value tree state; debug builds stop at the assertion
    // otherwise.
    juce::RangedAudioParameter& parameter (P& p, const char* id)
    {
        auto* found = p.getValueTreeState().getParameter (id);
        jassert (found != nullptr);
        return *found;
    }
}

// The inline opacities are saved first so the page gets back exactly what it had, which may be
// empty. The two nested animation frames restore them only after a frame has been drawn with the
// page hidden. The event is emitted only when the JUCE backend object exists in the page.
const char* const P::PersistentWebViewState::repaintProbeScript = R"js((() => {
  const root = document.documentElement;
  const body = document.body;
  const rootOpacity = root ? root.style.opacity : "";
  const bodyOpacity = body ? body.style.opacity : "";
  if (root) root.style.opacity = "0";
  if (body) body.style.opacity = "0";
  requestAnimationFrame(() => requestAnimationFrame(() => {
    if (root) root.style.opacity = rootOpacity;
    if (body) body.style.opacity = bodyOpacity;
    window.__JUCE__?.backend?.emitEvent("repaintReady", {});
  }));
  return true;
})())js";

void P::PersistentWebViewState::setBundleForTesting (const void* data, size_t size)
{
    // A null pointer forces the size to 0, and currentBundle then falls back to the embedded
    // bundle.
    testBundle() = { data, data != nullptr ? size : 0 };
}

// Members are built in declaration order. The relays come before webView because createOptions
// reads them, and the attachments come after the relays they drive. The memory stream does not
// copy the bytes, so test bytes must outlive this state.
P::PersistentWebViewState::PersistentWebViewState (P& ownerIn)
    : owner (ownerIn),
      webView (createOptions()),
      bundleStream (currentBundle().data, currentBundle().size, false),
      bundleZip (std::make_unique<juce::ZipFile> (bundleStream)),
      bakeAttachment (parameter (ownerIn, "bake"), bakeRelay, nullptr),
      modulationAttachment (parameter (ownerIn, "modulation"), modulationRelay, nullptr),
      noiseAttachment (parameter (ownerIn, "noise"), noiseRelay, nullptr),
      highCutAttachment (parameter (ownerIn, "highCut"), highCutRelay, nullptr),
      lowCutAttachment (parameter (ownerIn, "lowCut"), lowCutRelay, nullptr),
      modeAttachment (parameter (ownerIn, "mode"), modeRelay, nullptr),
      noiseModeAttachment (parameter (ownerIn, "noiseMode"), noiseModeRelay, nullptr)
{
    // Keys typed into the page stay with the page, which forwards them itself.
    webView.setMouseClickGrabsKeyboardFocus (false);
    webView.setWantsKeyboardFocus (false);

    // The page is loaded only in the body, after the zip reader exists, so the first resource
    // request already finds the bundle.
    webView.goToURL (webview::WebBrowserComponent::getResourceProviderRoot());
}

P::PersistentWebViewState::~PersistentWebViewState()
{
    // Cleared before the browser closes, so nothing it does during teardown can call back into an
    // editor.
    onReady = nullptr;

    // The browser goes before the zip reader and the relays: after this no
    // request, native call or event can reach this state.
    webView.closeBrowser();
}

webview::WebBrowserComponent::Options P::PersistentWebViewState::createOptions()
{
    // Called from webView's initializer; the lambdas capture this, and they run only after
    // construction finishes, once the page loads.
    return webview::WebBrowserComponent::Options()
        .withKeepPageLoadedWhenBrowserIsHidden()
        .withBackgroundColour (juce::Colour (25, 25, 25))
        .withNativeIntegrationEnabled()
        .withResourceProvider ([this] (const juce::String& path) { return serveBundledResource (path); })
        .withOptionsFrom (bakeRelay)
        .withOptionsFrom (modulationRelay)
        .withOptionsFrom (noiseRelay)
        .withOptionsFrom (highCutRelay)
        .withOptionsFrom (lowCutRelay)
        .withOptionsFrom (modeRelay)
        .withOptionsFrom (noiseModeRelay)
        .withEventListener ("repaintReady", [this] (const juce::var& payload) { onRepaintReadyEvent (payload); })
        .withNativeFunction ("passKeyEvent", [this] (const juce::Array<juce::var>& args,
                                                     webview::WebBrowserComponent::NativeFunctionCompletion complete)
        {
            handlePassKeyEvent (args, std::move (complete));
        })
        .withNativeFunction ("browserReady", [this] (const juce::Array<juce::var>& args,
                                                     webview::WebBrowserComponent::NativeFunctionCompletion complete)
        {
            handleBrowserReady (args, std::move (complete));
        });
}

webview::WebBrowserComponent* P::PersistentWebViewState::attachTo (juce::Component& editor,
                                                                   std::function<void()> onReadyCallback)
{
    onReady = std::move (onReadyCallback);
    // A first attach waits for "browserReady". If a page that has already reported ready is taken
    // over, the new editor waits for the probe's "repaintReady" instead.
    waitingForRepaint = browserReadySeen;

    // The same editor attaching again only shows the view again; any other editor takes it from
    // its current parent first.
    if (webView.getParentComponent() == &editor)
    {
        webView.setVisible (true);
    }
    else
    {
        if (auto* parent = webView.getParentComponent())
            parent->removeChildComponent (&webView);

        editor.addAndMakeVisible (webView, -1);
    }

    if (waitingForRepaint)
        webView.evaluateJavascript (repaintProbeScript);

    return &webView;
}

bool P::PersistentWebViewState::detachFrom (juce::Component& editor)
{
    // Another editor holds the page: leave it, its callback and its handshake alone.
    if (webView.getParentComponent() != &editor)
        return false;

    // Hidden and given empty bounds, so the page stays loaded without a parent until the next
    // attach.
    editor.removeChildComponent (&webView);
    webView.setVisible (false);
    webView.setBounds ({});
    onReady = nullptr;
    waitingForRepaint = false;
    return true;
}

std::optional<webview::Resource> P::PersistentWebViewState::serveBundledResource (const juce::String& path)
{
    return BundleResources::serve (bundleZip.get(), path);
}

void P::PersistentWebViewState::handlePassKeyEvent (const juce::Array<juce::var>& args,
                                                    webview::WebBrowserComponent::NativeFunctionCompletion complete)
{
    // Missing arguments fall back to 0 or false. For example, a call with only a key code forwards
    // a key-down with no modifiers.
    const int keyCode = args.size() > 0 ? (int) args[0] : 0;
    const bool isKeyUp = args.size() > 1 ? (bool) args[1] : false;
    const int modifiers = args.size() >= 3 ? (int) args[2] : 0;

    if (auto* topLevel = webView.getTopLevelComponent())
        WebViewKeys::forwardDomKeyToHost (*topLevel, keyCode, isKeyUp, modifiers);

    // The var takes a reference-counted hold on the object, so it is not deleted here.
    auto* result = new juce::DynamicObject();
    result->setProperty ("Success", "Key forwarded");
    complete (juce::var (result));
}

void P::PersistentWebViewState::handleBrowserReady (const juce::Array<juce::var>&,
                                                    webview::WebBrowserComponent::NativeFunctionCompletion complete)
{
    // Recorded even with no editor attached, so a later attach knows to run the repaint probe.
    browserReadySeen = true;

    if (onReady)
        onReady();

    complete (juce::var());
}

void P::PersistentWebViewState::onRepaintReadyEvent (const juce::var&)
{
    // Ignores events that arrive with no probe pending, and clears the flag so that onReady runs
    // once per take-over.
    if (! waitingForRepaint)
        return;

    waitingForRepaint = false;

    if (onReady)
        onReady();
}

//==============================================================================
void P::WebViewStateDeleter::operator() (PersistentWebViewState* state) const noexcept
{
    // Defined here, where PersistentWebViewState is a complete type.
    delete state;
}

webview::WebBrowserComponent* P::attachWebView (juce::Component& editor, std::function<void()> onReady)
{
    // Created lazily on the first attach, so the page and bundle exist only while an editor needs
    // them.
    if (webViewState == nullptr)
        webViewState.reset (new PersistentWebViewState (*this));

    return webViewState->attachTo (editor, std::move (onReady));
}

void P::detachWebView (juce::Component& editor)
{
    if (webViewState == nullptr)
        return;

    // Only the editor that holds the page may close it; a stale editor going
    // away must not take the page from the one showing it now.
    if (webViewState->detachFrom (editor))
        webViewState.reset();
}
