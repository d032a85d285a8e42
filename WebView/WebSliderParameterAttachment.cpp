/*
 * Keeps a plug-in parameter and a page slider in step through a WebSliderRelay. The
 * ParameterAttachment pushes each parameter change to the relay as a value. The relay's listener
 * calls bring page actions back: values become host-notified parameter changes, drags become
 * gestures, and a request sends the range and value again. The range object always goes out before
 * the value.
 */
#include "WebSliderParameterAttachment.h"

#include <cmath>
#include <limits>

namespace webview
{

// The lambda uses relay, which is already bound here because the header declares relay before
// attachment.
WebSliderParameterAttachment::WebSliderParameterAttachment (juce::RangedAudioParameter& p, WebSliderRelay& r,
                                                            juce::UndoManager* undoManager)
    : parameter (p),
      relay (r),
      attachment (p, [this] (float newValue) { relay.setValue (newValue); }, undoManager)
{
    sendInitialUpdate();
    relay.addListener (this);
}

WebSliderParameterAttachment::~WebSliderParameterAttachment()
{
    relay.removeListener (this);
}

juce::var WebSliderParameterAttachment::makePropertiesObject (juce::RangedAudioParameter& p)
{
    const auto& range = p.getNormalisableRange();
    // With an interval, the step count comes from the range: 0 to 10 by 0.5 gives 20 + 1 = 21
    // steps. Otherwise the parameter's own count is used.
    const auto numSteps = range.interval > 0.0f
                              ? (int) ((range.end - range.start) / range.interval) + 1
                              : p.getNumSteps();

    auto* object = new juce::DynamicObject();
    object->setProperty ("eventType", "propertiesChanged");
    object->setProperty ("start", range.start);
    object->setProperty ("end", range.end);
    object->setProperty ("skew", range.skew);
    object->setProperty ("name", p.getName (100));
    object->setProperty ("label", p.getLabel());
    object->setProperty ("numSteps", numSteps);
    object->setProperty ("interval", range.interval);
    object->setProperty ("parameterIndex", p.getParameterIndex());
    return juce::var (object);
}

void WebSliderParameterAttachment::sendInitialUpdate()
{
    relay.emitEvent (makePropertiesObject (parameter));
    attachment.sendInitialUpdate();
}

void WebSliderParameterAttachment::sliderValueChanged (WebSliderRelay*)
{
    const auto target = parameter.convertTo0to1 (relay.getValue());
    const auto current = parameter.getValue();
    // The relay holds parameter units, so the target is normalised before comparing. For example,
    // 0.5 against 0.50000003 differs by less than epsilon times 0.5, so it is skipped.
    const auto difference = std::abs (target - current);

    // Equal within float precision: nothing to tell the host.
    if (difference <= std::numeric_limits<float>::min()
        || difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (target), std::abs (current)))
        return;

    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (target);
    parameter.endChangeGesture();
}

void WebSliderParameterAttachment::sliderDragStarted (WebSliderRelay*)
{
    attachment.beginGesture();
}

void WebSliderParameterAttachment::sliderDragEnded (WebSliderRelay*)
{
    attachment.endGesture();
}

void WebSliderParameterAttachment::initialUpdateRequested (WebSliderRelay*)
{
    sendInitialUpdate();
}

} // namespace webview
