#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "Engine/EffectEngine.h"
#include "Dsp/LookaheadLimiter.h"
#include "Processor/BypassCrossfade.h"
#include "Processor/BypassDelay.h"
#include "Processor/Parameters.h"
#include "ProcessorBase.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>

namespace webview { class WebBrowserComponent; }

// The plug-in's audio processor: declares the buses, owns the parameters, and
// drives the input limiter, the effect engine and the output limiter block by
// block, skipping stretches of silence.
class P : public Harmolant::ProcessorBase,
          public juce::AudioProcessor
{
public:
    P();
    ~P() override;

    const juce::String getName() const override { return "TOLP"; }

    // Prepares the engine and both limiters and announces their latency.
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}

    // Processes one host block in place (in slices of at most the prepared
    // block size). Before prepareToPlay the audio passes through untouched.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    // Passes the audio through, delayed by the reported latency. Switching
    // bypass either way crossfades between the processed and the bypassed
    // signal; on the way back the processed signal is heard only once the
    // restarted processing holds current audio.
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    // Defined with the editor (Source/Editor/UI.cpp).
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    // The editor page's native side, kept while an editor holds it. It and
    // the functions below are defined with the editor
    // (Source/Editor/PersistentWebViewState.cpp).
    struct PersistentWebViewState;

    // Creates the web-view state on first use and hands its web view to the
    // editor, with the editor's on-ready callback.
    webview::WebBrowserComponent* attachWebView (juce::Component& editor, std::function<void()> onReady);

    // Takes the web view from the editor that holds it and deletes the state;
    // an editor that does not hold it changes nothing.
    void detachWebView (juce::Component& editor);

    // The web-view state, or null while no editor holds the page.
    PersistentWebViewState* getWebViewState() const noexcept { return webViewState.get(); }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    // Saves the parameter tree as XML inside the framework's binary wrapper.
    void getStateInformation (juce::MemoryBlock&) override;

    // Restores a saved block; parameters the block does not name keep their
    // values, and a block that cannot be read changes nothing.
    void setStateInformation (const void* data, int sizeInBytes) override;

    // Accepts any input layout with a stereo output.
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The parameter tree.
    juce::AudioProcessorValueTreeState& getValueTreeState() noexcept { return valueTreeState; }

    // The low cut handed to the engine: 30 Hz and below becomes 10 Hz.
    static float engineLowCut (float lowCutHz) noexcept;

    // The high cut handed to the engine: 20000 Hz and above becomes 21500 Hz.
    static float engineHighCut (float highCutHz) noexcept;

    // A percent amount as the engine takes it (0 to 1).
    static float engineAmount (float percent) noexcept;

    // Silent output blocks in a row before silent input starts to be
    // skipped: about 200 ms of blocks, and at least 4.
    static int silentBlockLimitFor (double sampleRate, int samplesPerBlock) noexcept;

    // Silence bookkeeping, for diagnostics.
    int getSilentBlockCount() const noexcept { return silentBlockCount; }
    int getSilentBlockLimit() const noexcept { return silentBlockLimit; }
    bool isSkippingSilence() const noexcept { return skippingSilence; }

    // How many processed blocks restarted the engine (instead of requesting
    // a crossfaded mode change), for diagnostics.
    int getEngineRestartCount() const noexcept { return engineRestartCount; }

    // The mix of the processed and the bypassed signal, for diagnostics.
    const BypassCrossfade& getBypassCrossfade() const noexcept { return bypassCrossfade; }

    // Length of the crossfade when bypass is switched, in seconds.
    static constexpr double bypassFadeSeconds = 0.015;

    // How long the restarted engine runs unheard on the way out of bypass,
    // beyond the latency: its delay lines and gain ramps settle within it.
    static constexpr double engineSettleSeconds = 0.05;

    // Test hook, never called by the plug-in: seeds every random source of the engine and the calling thread's, before prepareToPlay.
    void seedRandomSourcesForTesting (juce::int64 seed) noexcept;

private:
    void cacheParameterPointers();
    void restartEngine();
    void copyMonoAndClearUnusedOutputs (juce::AudioBuffer<float>& buffer) const noexcept;
    void processSlice (juce::AudioBuffer<float>& block) noexcept;
    void processSwitchingBlock (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept;

    std::atomic<float>* bakeValue = nullptr;
    std::atomic<float>* modulationValue = nullptr;
    std::atomic<float>* noiseValue = nullptr;
    std::atomic<float>* modeValue = nullptr;
    std::atomic<float>* lowCutValue = nullptr;
    std::atomic<float>* highCutValue = nullptr;
    std::atomic<float>* noiseModeValue = nullptr;

    std::pair<int, int> defaultEditorSize { 900, 600 };

    juce::AudioProcessorValueTreeState valueTreeState;
    EffectEngine engine;
    LookaheadLimiter inputLimiter;
    LookaheadLimiter outputLimiter;
    BypassDelay bypassDelay;
    BypassCrossfade bypassCrossfade;
    juce::AudioBuffer<float> dryBlock;
    // Deletes the web-view state where its type is complete, so that the
    // processor's own code needs none of the editor's.
    struct WebViewStateDeleter
    {
        void operator() (PersistentWebViewState*) const noexcept;
    };
    std::unique_ptr<PersistentWebViewState, WebViewStateDeleter> webViewState;

    int silentBlockCount = 0;
    int silentBlockLimit = 10;
    bool skippingSilence = false;
    std::array<float, 6> previousParameterValues { -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f };
    int engineRestartCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (P)
};
