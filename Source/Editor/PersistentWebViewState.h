#pragma once

#include "Processor/PluginProcessor.h"
#include "WebBrowserComponent.h"
#include "WebSliderParameterAttachment.h"
#include "WebSliderRelay.h"

#include <functional>
#include <memory>
#include <optional>

// Everything the editor page needs on the native side: the web view, the open
// page bundle, one slider relay and parameter attachment per parameter, and
// the ready handshake with the editor that shows the page. P owns one while an
// editor holds it.
struct P::PersistentWebViewState
{
    // Builds the relays, the web view (loading the page from the bundle) and
    // the attachments.
    explicit PersistentWebViewState (P& owner);

    // Stops the browser and every callback into this state first, then
    // destroys the members.
    ~PersistentWebViewState();

    // Hands the web view to an editor with its on-ready callback; returns the web view.
    webview::WebBrowserComponent* attachTo (juce::Component& editor, std::function<void()> onReadyCallback);

    // Takes the web view away from the editor that holds it; an editor that
    // does not hold it changes nothing. Returns whether it was the holder.
    bool detachFrom (juce::Component& editor);

    // The page file a request path names, from the bundle.
    std::optional<webview::Resource> serveBundledResource (const juce::String& path);

    // Native function "passKeyEvent": forwards a page key to the host window.
    void handlePassKeyEvent (const juce::Array<juce::var>& args, webview::WebBrowserComponent::NativeFunctionCompletion complete);

    // Native function "browserReady": the page has drawn its first frames.
    void handleBrowserReady (const juce::Array<juce::var>& args, webview::WebBrowserComponent::NativeFunctionCompletion complete);

    // Event listener "repaintReady": a taken-over page has repainted.
    void onRepaintReadyEvent (const juce::var& payload);

    // The script run in the page when a second editor takes over a ready page:
    // hides the page, and after two animation frames shows it again and emits
    // "repaintReady".
    static const char* const repaintProbeScript;

    // Serves the page from these bytes instead of the embedded bundle while
    // set (tests); null restores the embedded bundle.
    static void setBundleForTesting (const void* data, size_t size);

    P& owner;

    webview::WebSliderRelay bakeRelay { "bake" };
    webview::WebSliderRelay modulationRelay { "modulation" };
    webview::WebSliderRelay noiseRelay { "noise" };
    webview::WebSliderRelay highCutRelay { "highCut" };
    webview::WebSliderRelay lowCutRelay { "lowCut" };
    webview::WebSliderRelay modeRelay { "mode" };
    webview::WebSliderRelay noiseModeRelay { "noiseMode" };

    webview::WebBrowserComponent webView;

    juce::MemoryInputStream bundleStream;
    std::unique_ptr<juce::ZipFile> bundleZip;

    webview::WebSliderParameterAttachment bakeAttachment;
    webview::WebSliderParameterAttachment modulationAttachment;
    webview::WebSliderParameterAttachment noiseAttachment;
    webview::WebSliderParameterAttachment highCutAttachment;
    webview::WebSliderParameterAttachment lowCutAttachment;
    webview::WebSliderParameterAttachment modeAttachment;
    webview::WebSliderParameterAttachment noiseModeAttachment;

    std::function<void()> onReady;
    bool browserReadySeen = false;
    bool waitingForRepaint = false;

private:
    webview::WebBrowserComponent::Options createOptions();

    JUCE_DECLARE_NON_COPYABLE (PersistentWebViewState)
};
