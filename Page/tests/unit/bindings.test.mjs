// The store and the bridge with JUCE's frontend library, against a recorded
// native side: what the controls send and how host values reach the page.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { MODE_BUTTON_VALUES, modeFromNormalised, normalisedForField } from "../../src/logic/mapping.js";

const RANGES = {
    mode: { start: 0, end: 4, skew: 1, interval: 1 },
    bake: { start: 0, end: 100, skew: 1, interval: 0.01 },
    modulation: { start: 0, end: 100, skew: 1, interval: 0.01 },
    noise: { start: 0, end: 100, skew: 1, interval: 0.01 },
    noiseMode: { start: 0, end: 1, skew: 1, interval: 1 },
    lowCut: { start: 30, end: 2500, skew: 0.5, interval: 0.01 },
    highCut: { start: 300, end: 20000, skew: 0.19, interval: 0.01 },
};

const sent = [];
const listeners = new Map();
let store, sceneStore, atoms;

function hostSends(id, object) {
    for (const fn of listeners.get(`__juce__slider${id}`) ?? []) fn(object);
}

before(async () => {
    globalThis.window = {
        __JUCE__: {
            initialisationData: {
                __juce__platform: ["linux"],
                __juce__functions: ["passKeyEvent", "browserReady"],
                __juce__registeredGlobalEventIds: [],
                __juce__sliders: Object.keys(RANGES),
                __juce__toggles: [],
                __juce__comboBoxes: [],
            },
            postMessage: () => {},
            backend: {
                addEventListener(id, fn) {
                    if (!listeners.has(id)) listeners.set(id, []);
                    listeners.get(id).push(fn);
                    return [id, listeners.get(id).length - 1];
                },
                removeEventListener() {},
                emitEvent(id, payload) {
                    sent.push({ id, ...payload });
                },
            },
        },
    };
    const bridge = await import("../../src/bridge.js");
    const s = await import("../../src/store.js");
    bridge.connectBridge();
    for (const [id, range] of Object.entries(RANGES)) hostSends(id, { eventType: "propertiesChanged", ...range, name: id, label: "", numSteps: 0, parameterIndex: 0 });
    store = s.useSceneStore;
    sceneStore = s.sceneStore;
    atoms = s;
});

const lastValue = (id) => sent.filter((m) => m.id === `__juce__slider${id}` && m.eventType === "valueChanged").at(-1)?.value;

test("each slider state asks for its initial update once", () => {
    for (const id of Object.keys(RANGES))
        assert.equal(sent.filter((m) => m.id === `__juce__slider${id}` && m.eventType === "requestInitialUpdate").length, 1, id);
});

test("controls send their parameter's value in its own units, snapped to the interval", () => {
    const { setInputValues } = store.getState();
    const cases = [
        // [field, control value, parameter, plain value sent]
        ["FireDial", 0.5, "bake", 50],
        ["GrinDial", 0.123456, "modulation", 12.35],
        ["TvDial", 1, "noise", 100],
        ["SliderLow", 0, "lowCut", 30 + 0.25 * 2470],
        ["SliderHigh", 1, "highCut", 20000],
        ["SlidingInner", 1, "noiseMode", 1],
        ["buttons.Egg", 1, "mode", 0],
        ["buttons.Chicken", 1, "mode", 1],
        ["buttons.Fish", 1, "mode", 2],
        ["buttons.Mushroom", 1, "mode", 3],
        ["buttons.Pizza", 1, "mode", 4],
    ];
    for (const [field, value, id, plain] of cases) {
        setInputValues(field, value);
        assert.ok(Math.abs(lastValue(id) - plain) < 1e-6, `${field}: sent ${lastValue(id)}, expected ${plain}`);
    }
});

test("a mode button selects itself only and sets the scene's mode at once", () => {
    store.getState().setInputValues("buttons.Mushroom", 1);
    assert.deepEqual(store.getState().inputValues.buttons, { egg: 0, chicken: 0, fish: 0, mushroom: 1, pizza: 0 });
    assert.equal(sceneStore.get(atoms.modeAtom), "Mushroom");
    assert.equal(normalisedForField("buttons.unknown", 1), null);
});

test("host values reach the store and the scene without being sent back", () => {
    const before = sent.length;
    const cases = [
        // [parameter, plain value, check]
        ["mode", 2, () => assert.equal(sceneStore.get(atoms.modeAtom), "Fish")],
        ["mode", 0, () => assert.equal(store.getState().inputValues.buttons.egg, 1)],
        ["bake", 25, () => assert.equal(store.getState().inputValues.FireDial, 0.25) && assert.equal(sceneStore.get(atoms.fireAtom), 0.25)],
        ["modulation", 80, () => assert.equal(sceneStore.get(atoms.flowerAtom), 0.8)],
        ["noise", 10, () => assert.equal(sceneStore.get(atoms.tvAtom), 0.1)],
        ["lowCut", 30 + 0.25 * 2470, () => assert.ok(Math.abs(store.getState().inputValues.SliderLow) < 1e-12)],
        ["highCut", 300, () => assert.equal(store.getState().inputValues.SliderHigh, -1)],
        ["noiseMode", 1, () => assert.equal(store.getState().inputValues.SlidingInner, 1)],
    ];
    for (const [id, value, check] of cases) {
        hostSends(id, { eventType: "valueChanged", value });
        check();
    }
    assert.equal(sent.length, before, "nothing goes back to the host");
});

test("mode ranges: each button's value lies inside its own range", () => {
    const cases = [[0, "Egg"], [0.1249, "Egg"], [0.125, "Chicken"], [0.3749, "Chicken"], [0.375, "Fish"], [0.5, "Fish"], [0.625, "Mushroom"], [0.875, "Pizza"], [1, "Pizza"]];
    for (const [n, mode] of cases) assert.equal(modeFromNormalised(n), mode, `n = ${n}`);
    for (const [name, n] of Object.entries(MODE_BUTTON_VALUES)) assert.equal(modeFromNormalised(n).toLowerCase(), name);
});
