#include "Editor/UI.h"

#include "Editor/PersistentWebViewState.h"

#include <cmath>

juce::AudioProcessorEditor* P::createEditor()
{
    return new UI (*this);
}

UI::UI (P& p)
    : juce::AudioProcessorEditor (static_cast<juce::AudioProcessor&> (p)),
      Harmolant::EditorBase (p),
      processor (p)
{
    setupGUI();
}

UI::~UI()
{
    processor.detachWebView (*this);
}

int UI::heightForWidth (int width) noexcept
{
    return (int) std::lround (width / 1.21);
}

std::function<void()> UI::makeOnReadyCallback (UI& editor)
{
    return [safe = juce::Component::SafePointer<UI> (&editor)]
    {
        if (auto* ui = safe.getComponent())
            ui->handleWebViewReady();
    };
}

void UI::setupGUI()
{
    // Read first: setting the limits below resizes the editor once already.
    const auto [storedWidth, storedHeight] = processor.loadEditorSize();

    webView = processor.attachWebView (*this, makeOnReadyCallback (*this));

    // Hosts that draw their own resize handle get none of ours.
    const juce::PluginHostType host;
    setResizable (true, ! (host.isReaper() || host.isBitwigStudio() || host.isArdour()));
    setResizeLimits (minimumWidth, heightForWidth (minimumWidth), maximumWidth, heightForWidth (maximumWidth));

    if (auto* boundsConstrainer = getConstrainer())
        boundsConstrainer->setFixedAspectRatio (aspectRatio);

    // A damaged stored size (zero, negative, huge) is brought back within the limits.
    sizeRestored = true;
    setSize (juce::jlimit (minimumWidth, maximumWidth, storedWidth),
             juce::jlimit (heightForWidth (minimumWidth), heightForWidth (maximumWidth), storedHeight));
}

void UI::paint (juce::Graphics& g)
{
    paintInternal (g);
}

void UI::resized()
{
    resizedInternal();
}

void UI::paintInternal (juce::Graphics& g)
{
    g.fillAll (juce::Colour (25, 25, 25));
}

void UI::resizedInternal()
{
    if (webView != nullptr)
        webView->setBounds (getLocalBounds());

    // Sizes passed through while the editor is being set up are not the user's.
    if (sizeRestored)
        processor.saveEditorSize ({ getWidth(), getHeight() });
}

void UI::handleWebViewReady()
{
    pageReady = true;
    repaint();
}
