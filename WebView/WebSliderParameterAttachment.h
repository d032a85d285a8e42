#pragma once

#include "WebSliderRelay.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace webview
{

// Binds a parameter to a slider relay: the page sees the parameter's range and
// value, and a value from the page sets the parameter as one complete gesture.
class WebSliderParameterAttachment : private WebSliderRelay::Listener
{
public:
    // Sends the parameter's range and value to the relay at once.
    WebSliderParameterAttachment (juce::RangedAudioParameter& parameter, WebSliderRelay& relay,
                                  juce::UndoManager* undoManager);
    ~WebSliderParameterAttachment() override;

    // Sends "propertiesChanged" and then the current value to the page.
    void sendInitialUpdate();

    // The "propertiesChanged" object for a parameter.
    static juce::var makePropertiesObject (juce::RangedAudioParameter& parameter);

private:
    void sliderValueChanged (WebSliderRelay*) override;
    void sliderDragStarted (WebSliderRelay*) override;
    void sliderDragEnded (WebSliderRelay*) override;
    void initialUpdateRequested (WebSliderRelay*) override;

    juce::RangedAudioParameter& parameter;
    WebSliderRelay& relay;
    juce::ParameterAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE (WebSliderParameterAttachment)
};

} // namespace webview
