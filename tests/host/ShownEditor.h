#pragma once

// The plug-in's editor as a host shows it: in a window of the host's own on
// the desktop (tests that need an X display; they skip without one).
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <memory>

inline bool hasDisplay()
{
    const auto* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0;
}

// An editor shown in a host window, closed by the host.
struct ShownEditor
{
    explicit ShownEditor (juce::AudioPluginInstance& plugin) : editor (plugin.createEditor())
    {
        window.setSize (editor->getWidth(), editor->getHeight());
        window.addAndMakeVisible (*editor);
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);
    }

    ~ShownEditor() { close(); }

    // The host window's X window id (0 before it is on the desktop).
    unsigned long hostWindow() const
    {
        auto* peer = window.getPeer();
        return peer != nullptr ? (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle() : 0;
    }

    void close()
    {
        if (editor != nullptr)
            window.removeChildComponent (editor.get());

        editor.reset();
    }

    juce::Component window;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
