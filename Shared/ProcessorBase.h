#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>
#include <atomic>
#include <utility>

namespace Harmolant
{

// Folder that holds the per-user settings file: the user's configuration
// folder ($XDG_CONFIG_HOME when it is an absolute path, else ~/.config), then
// "Quorle Audio/TOLP/Settings". Read from the environment at each call.
juce::File getSettingsFolder();

// Shared base of the plug-in's audio processor. It keeps the prepared block
// size and channel count, tells the processor whether audio has been running
// recently (an activity flag that a message-thread timer lets fall after a
// stretch without processed blocks), and keeps the editor size in the
// per-user settings file.
class ProcessorBase : private juce::MultiTimer
{
public:
    using EditorSize = std::pair<int, int>;

    // Stores the processor that derives from this base; the processor is not
    // yet constructed, so nothing is called on it here. The activity timer
    // does not run until the derived processor calls startActivityTimer().
    explicit ProcessorBase (juce::AudioProcessor& processorThatDerives);

    // Stops the activity timer (if the derived class has not already) and
    // writes any pending settings change.
    ~ProcessorBase() override;

    // Starts the activity timer. Call as the last step of the derived
    // processor's constructor, once everything the timer reads exists.
    void startActivityTimer();

    // Stops the activity timer and waits for a tick in progress on another
    // thread. Call as the first step of the derived processor's destructor.
    void stopActivityTimer();

    // Audio thread: marks a processed block (raises the flag, idle time 0).
    void markAudioActive() noexcept;

    // Lets the activity flag fall at once.
    void clearAudioActive() noexcept;

    // True while a block was processed within about the last idle timeout.
    bool isAudioActive() const noexcept { return audioIdleMs.load() >= 0; }

    // Makes the idle timeout at least two block durations (and never less
    // than 100 ms), so long host blocks do not count as pauses.
    void setBlockDurationForIdleTimeout (double sampleRate, int samplesPerBlock) noexcept;

    // The idle time after which the activity flag falls, in milliseconds.
    int getIdleTimeoutMs() const noexcept { return idleTimeoutMs.load(); }

    // One step of the activity timer: adds timerIntervalMs to the idle time,
    // or lets the flag fall once the idle time has reached the timeout. Does
    // nothing while the processor renders offline or the flag is down.
    void advanceActivityTimer() noexcept;

    // Sets the editor size used when the settings file holds none.
    void setDefaultEditorSize (int width, int height) noexcept;

    // The editor size used when the settings file holds none.
    EditorSize getDefaultEditorSize() const noexcept { return defaultEditorSize; }

    // Reads the editor size from the settings file (opened on first use);
    // absent keys give the default size.
    EditorSize loadEditorSize();

    // Writes the editor size to the settings file. Returns false only when a
    // needed write failed.
    bool saveEditorSize (EditorSize size);

    // The size last loaded or saved.
    EditorSize getSavedEditorSize() const noexcept { return savedEditorSize; }

    // The settings file, opened on first use.
    juce::PropertiesFile* getUserSettings() { return settings.getUserSettings(); }

    // Block size of the last prepareToPlay; 0 until the first.
    std::atomic<int> preparedBlockSize { 0 };

    // Total output channels at the last prepareToPlay.
    std::atomic<int> outputChannelCount { 0 };

    // Period of the activity timer and step of the idle time, in ms.
    static constexpr int timerIntervalMs = 10;

    // Shortest idle timeout, in ms.
    static constexpr int minimumIdleTimeoutMs = 100;

private:
    void timerCallback (int timerID) override;
    void configureSettingsFile();

    static constexpr int inactive = -1;

    juce::ApplicationProperties settings;

    // The activity flag and the idle time in one atomic, so that the test of
    // the idle time and the fall of the flag are one step: -1 while no audio
    // ran recently, else the milliseconds since the last processed block.
    std::atomic<int> audioIdleMs { inactive };
    std::atomic<int> idleTimeoutMs { minimumIdleTimeoutMs };

    EditorSize defaultEditorSize { 0, 0 };
    EditorSize savedEditorSize { 0, 0 };

    juce::AudioProcessor& processor;

    // Guards the timer's run state against a tick in progress on the timer
    // thread while another thread starts or stops it (never the audio thread).
    juce::CriticalSection timerLock;
    bool timerRunning = false;

    JUCE_DECLARE_NON_COPYABLE (ProcessorBase)
};

} // namespace Harmolant
