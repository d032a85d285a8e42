import { getNativeFunction, getSliderState } from "juce-framework-frontend-mirror";
import { PARAMETER_IDS } from "./logic/mapping.js";
import { setHostSender, useSceneStore } from "./store.js";

// One slider state per parameter; each asks the native side for its first update.
export const sliderStates = new Map();

export function connectBridge() {
    for (const id of PARAMETER_IDS) {
        const state = getSliderState(id);
        sliderStates.set(id, state);
        state.valueChangedEvent.addListener(() => {
            useSceneStore.getState().applyHostValue(id, state.getNormalisedValue());
        });
    }
    setHostSender((parameter, normalised) => sliderStates.get(parameter)?.setNormalisedValue(normalised));
}

let browserReadyCalled = false;

export function notifyBrowserReadyOnce() {
    if (browserReadyCalled) return;
    browserReadyCalled = true;
    try {
        Promise.resolve(getNativeFunction("browserReady")()).catch((error) =>
            console.error("[App] JUCE browserReady call failed:", error)
        );
    } catch (error) {
        console.error("[App] JUCE browserReady call failed:", error);
    }
}

export function getPassKeyEvent() {
    return getNativeFunction("passKeyEvent");
}
