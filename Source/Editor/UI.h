#pragma once

#include "Processor/PluginProcessor.h"
#include "EditorBase.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace webview { class WebBrowserComponent; }

// The plug-in's editor: shows the page in the web view that P keeps for it,
// with a fixed aspect ratio and the size remembered in the settings file.
class UI : public juce::AudioProcessorEditor,
           public Harmolant::EditorBase
{
public:
    // Attaches P's web view and sets the remembered size.
    explicit UI (P& processor);

    // Detaches the web view, which closes the page.
    ~UI() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Size limits of the editor window.
    static constexpr int minimumWidth = 500;
    static constexpr int maximumWidth = 2420;

    // The smallest and largest heights follow from the widths and the aspect ratio.
    static int heightForWidth (int width) noexcept;

    // The web view this editor shows (null before it is attached).
    webview::WebBrowserComponent* getWebView() const noexcept { return webView; }

    // True once the page said it is ready (and after a take-over, repainted).
    bool isPageReady() const noexcept { return pageReady; }

    // The editor's on-ready callback: a weak reference to the editor, so a
    // call after the editor is gone does nothing.
    static std::function<void()> makeOnReadyCallback (UI& editor);

private:
    void setupGUI();
    void paintInternal (juce::Graphics&);
    void resizedInternal();
    void handleWebViewReady();

    P& processor;
    webview::WebBrowserComponent* webView = nullptr;
    double aspectRatio = 1.21;
    bool pageReady = false;
    bool sizeRestored = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UI)
};
