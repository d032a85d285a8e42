import { create } from "zustand";
import { atom, createStore } from "jotai";
import { buttonFlags, normalisedForField, pageUpdateForParameter } from "./logic/mapping.js";

// Scene values outside the control store: the selected mode for the colours,
// the three dial values and whether the manual is shown.
export const modeAtom = atom("Chicken");
export const fireAtom = atom(0);
export const flowerAtom = atom(0);
export const tvAtom = atom(0);
export const manualShownAtom = atom(false);
export const sceneStore = createStore();

let sendToHost = () => {};

// The bridge installs the function that sets a slider state's normalised value.
export function setHostSender(fn) {
    sendToHost = fn;
}

export const useSceneStore = create((set, get) => ({
    inputValues: {
        FireDial: 0,
        GrinDial: 0,
        TvDial: 0,
        SliderLow: 0,
        SliderHigh: 1,
        SlidingInner: 0,
        buttons: buttonFlags(null),
    },

    // A control's change: store it and send it to its parameter.
    setInputValues: (field, value) => {
        if (field.startsWith("buttons.")) {
            const name = field.slice("buttons.".length).toLowerCase();
            set((s) => ({ inputValues: { ...s.inputValues, buttons: buttonFlags(name) } }));
            const mode = name.charAt(0).toUpperCase() + name.slice(1);
            sceneStore.set(modeAtom, mode);
        } else {
            set((s) => ({ inputValues: { ...s.inputValues, [field]: value } }));
        }
        const target = normalisedForField(field, value);
        if (target) sendToHost(target.parameter, target.normalised);
    },

    // A parameter's value from the host: update the page, send nothing back.
    applyHostValue: (parameter, normalised) => {
        const update = pageUpdateForParameter(parameter, normalised);
        if (!update) return;
        set((s) => ({ inputValues: { ...s.inputValues, ...update.fields } }));
        if ("fire" in update.scene) sceneStore.set(fireAtom, update.scene.fire);
        if ("flower" in update.scene) sceneStore.set(flowerAtom, update.scene.flower);
        if ("tv" in update.scene) sceneStore.set(tvAtom, update.scene.tv);
        if ("mode" in update.scene) sceneStore.set(modeAtom, update.scene.mode);
    },
}));

// Dials drive the scene values directly as well.
const DIAL_SCENE = { FireDial: fireAtom, GrinDial: flowerAtom, TvDial: tvAtom };
useSceneStore.subscribe((s, prev) => {
    for (const [field, a] of Object.entries(DIAL_SCENE))
        if (s.inputValues[field] !== prev.inputValues[field]) sceneStore.set(a, s.inputValues[field]);
});
