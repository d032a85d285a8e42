/*
 * Finds the per-user settings folder, sets up the XML settings file that keeps the editor size,
 * and runs an activity timer. The audio thread zeroes an atomic idle time for each block; each 10
 * ms tick adds to it until it reaches the idle timeout, then drops it to -1. startActivityTimer
 * and stopActivityTimer bracket the timer's life under a lock that timerCallback also takes.
 */
#include "ProcessorBase.h"

#include <cmath>
#include <cstdlib>

namespace Harmolant
{

// Each environment variable counts only when it holds an absolute path; otherwise the next choice
// is tried, ending at JUCE's home directory plus .config.
juce::File getSettingsFolder()
{
    juce::File configFolder;

    if (const char* xdg = std::getenv ("XDG_CONFIG_HOME"); xdg != nullptr && juce::File::isAbsolutePath (xdg))
        configFolder = juce::File (xdg);
    else if (const char* home = std::getenv ("HOME"); home != nullptr && juce::File::isAbsolutePath (home))
        configFolder = juce::File (home).getChildFile (".config");
    else
        configFolder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");

    // Three nested folders under the configuration folder; nothing here creates them.
    return configFolder.getChildFile ("Quorle Audio").getChildFile ("TOLP").getChildFile ("Settings");
}

ProcessorBase::ProcessorBase (juce::AudioProcessor& processorThatDerives)
    : processor (processorThatDerives)
{
    // Only the storage options are set; the first getUserSettings call opens the file.
    configureSettingsFile();
}

ProcessorBase::~ProcessorBase()
{
    stopActivityTimer();
}

void ProcessorBase::startActivityTimer()
{
    // Taking the lock first lets a tick in progress finish before the flag changes.
    const juce::ScopedLock sl (timerLock);
    timerRunning = true;
    startTimer (0, timerIntervalMs);
}

void ProcessorBase::stopActivityTimer()
{
    {
        // Once this lock is held no tick is in progress, and later ticks see
        // the timer stopped and return at once.
        const juce::ScopedLock sl (timerLock);
        timerRunning = false;
    }
    // The timer is stopped after the lock is released; a tick that still fires finds timerRunning
    // false.
    stopTimer (0);
}

void ProcessorBase::markAudioActive() noexcept
{
    audioIdleMs.exchange (0);
}

void ProcessorBase::clearAudioActive() noexcept
{
    audioIdleMs.exchange (inactive);
}

// Example: 4096 samples at 48 kHz last 85.3 ms, so two blocks take 170.7 ms, rounded up to whole
// timer periods, 180 ms. 512 samples give 21.3 ms and keep the 100 ms minimum, as do a
// non-positive rate or size.
void ProcessorBase::setBlockDurationForIdleTimeout (double sampleRate, int samplesPerBlock) noexcept
{
    int timeout = minimumIdleTimeoutMs;

    if (sampleRate > 0.0 && samplesPerBlock > 0)
    {
        const double twoBlocksMs = 2000.0 * samplesPerBlock / sampleRate;
        if (twoBlocksMs > timeout)
            timeout = (int) juce::jmin (std::ceil (twoBlocksMs / timerIntervalMs) * timerIntervalMs, 1.0e9);
    }

    idleTimeoutMs.store (timeout);
}

void ProcessorBase::advanceActivityTimer() noexcept
{
    // Offline rendering freezes the idle time, so the flag cannot fall while the host renders.
    if (processor.isNonRealtime())
        return;

    auto idle = audioIdleMs.load();

    if (idle < 0)
        return;

    // A block that marks activity between the load and the exchange makes the
    // exchange fail, and its mark stands.
    const auto next = idle >= idleTimeoutMs.load() ? inactive : idle + timerIntervalMs;
    audioIdleMs.compare_exchange_strong (idle, next);
}

void ProcessorBase::timerCallback (int timerID)
{
    // Only timer 0 is used.
    if (timerID != 0)
        return;

    const juce::ScopedLock sl (timerLock);

    if (timerRunning)
        advanceActivityTimer();
}

void ProcessorBase::setDefaultEditorSize (int width, int height) noexcept
{
    defaultEditorSize = { width, height };
}

// Per-user XML file, written 500 ms after the last change, with case-sensitive keys.
void ProcessorBase::configureSettingsFile()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "TOLP";
    options.filenameSuffix = "settings";
    options.folderName = getSettingsFolder().getFullPathName();
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 500;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    settings.setStorageParameters (options);
}

ProcessorBase::EditorSize ProcessorBase::loadEditorSize()
{
    // A missing key reads as the default size, passed in as text.
    auto* file = settings.getUserSettings();
    const auto width = file->getValue ("width", juce::String (defaultEditorSize.first)).getIntValue();
    const auto height = file->getValue ("height", juce::String (defaultEditorSize.second)).getIntValue();
    savedEditorSize = { width, height };
    return savedEditorSize;
}

bool ProcessorBase::saveEditorSize (EditorSize size)
{
    savedEditorSize = size;
    auto* file = settings.getUserSettings();
    file->setValue ("width", juce::var (size.first));
    file->setValue ("height", juce::var (size.second));
    // saveIfNeeded writes only when a value changed.
    return file->saveIfNeeded();
}

} // namespace Harmolant
