import { test } from "node:test";
import assert from "node:assert/strict";
import {
    MIN_GAP,
    adjustmentMode,
    applyCoupled,
    applyDrag,
    applyMirrorDrag,
    applyMirrorWheel,
    applySingle,
    applyWheel,
    dragTargetPosition,
    positionFromValue,
    snapEnds,
    valueFromPosition,
    wheelStep,
} from "../../src/logic/slider.js";

const close = (actual, expected, what) => {
    for (const k of ["low", "high"]) assert.ok(Math.abs(actual[k] - expected[k]) < 1e-9, `${what}: ${k} ${actual[k]} != ${expected[k]}`);
};

test("single mode: moving one handle pushes the other at the minimum gap and stops at the ends", () => {
    const cases = [
        // [what, handle, target, low, high, expected]
        ["low moves freely below the gap", "low", 0.2, 0, 0.8, { low: 0.2, high: 0.8 }],
        ["low pushes high ahead of it", "low", 0.6, 0, 0.8, { low: 0.6, high: 0.9 }],
        ["high stops at 1, low stops at 0.7", "low", 0.95, 0, 0.8, { low: 0.7, high: 1 }],
        ["a target past the end is clamped", "low", 5, -1, -0.5, { low: 0.7, high: 1 }],
        ["high pushes low down", "high", -0.5, -0.4, 0.5, { low: -0.8, high: -0.5 }],
        ["low stops at -1, high at -0.7", "high", -0.9, -0.4, 0.5, { low: -1, high: -0.7 }],
        ["a target within 0.0001 of an end snaps to it", "low", -0.99995, -0.5, 0.5, { low: -1, high: 0.5 }],
    ];
    for (const [what, handle, t, low, high, expected] of cases) close(applySingle(handle, t, low, high), expected, what);
});

test("coupled mode moves both handles by the same amount and stops the pair as a whole", () => {
    const cases = [
        ["both move right", "low", -0.2, -0.5, 0.5, { low: -0.2, high: 0.8 }],
        ["high reaches 1 first", "low", 0.5, -0.5, 0.5, { low: 0, high: 1 }],
        ["moving high left until low reaches -1", "high", -0.5, -0.5, 0.5, { low: -1, high: 0 }],
    ];
    for (const [what, handle, t, low0, high0, expected] of cases) close(applyCoupled(handle, t, low0, high0), expected, what);
});

test("mirror drag moves the other handle the other way around the start centre", () => {
    close(applyMirrorDrag("low", -0.6, -0.2, 0.4), { low: -0.6, high: 0.8 }, "spread out");
    close(applyMirrorDrag("high", 0.2, -0.2, 0.4), { low: -0.1, high: 0.2 }, "closer, still at the gap");
    // Closer than the gap: the pair sits side by side next to the target instead.
    close(applyMirrorDrag("low", 0.05, -0.2, 0.4), { low: 0.05, high: 0.35 }, "side by side after low");
    close(applyMirrorDrag("high", 0.1, -0.2, 0.4), { low: -0.2, high: 0.1 }, "side by side before high");
    close(applyMirrorDrag("low", 0.99, -0.2, 0.4), { low: 0.7, high: 1.0 }, "side by side kept inside the range");
    const r = applyMirrorDrag("low", -1.5, 0, 0.4);
    assert.equal(r.low, -1);
});

test("mirror wheel keeps the centre and the gap", () => {
    close(applyMirrorWheel("low", -0.1, -0.2, 0.4), { low: -0.3, high: 0.5 }, "low down");
    close(applyMirrorWheel("low", 0.5, -0.2, 0.4), { low: -0.05, high: 0.25 }, "low stops half a gap below the centre");
    close(applyMirrorWheel("high", 1, 0.5, 0.9), { low: 0.4, high: 1 }, "high stops at the end");
    close(applyMirrorWheel("high", -1, -0.2, 0.4), { low: -0.05, high: 0.25 }, "high stops half a gap above the centre");
});

test("adjustment mode: meta mirrors, control couples, otherwise single", () => {
    assert.equal(adjustmentMode({ metaKey: true, ctrlKey: true }), "mirror");
    assert.equal(adjustmentMode({ ctrlKey: true }), "coupled");
    assert.equal(adjustmentMode({ shiftKey: true }), "single");
    close(applyDrag("coupled", "low", 0, { low: -0.5, high: 0 }), { low: 0, high: 0.5 }, "drag dispatches coupled");
    close(applyWheel("mirror", "low", -0.1, { low: -0.2, high: 0.4 }), { low: -0.3, high: 0.5 }, "wheel dispatches mirror");
    close(applyWheel("single", "high", -0.7, { low: 0, high: 0.5 }), { low: -0.5, high: -0.2 }, "wheel dispatches single");
});

test("handle positions run from -1.9 to 1.8 and back", () => {
    assert.equal(positionFromValue(-1), -1.9);
    assert.ok(Math.abs(positionFromValue(1) - 1.8) < 1e-12);
    for (const s of [-1, -0.3, 0, 0.55, 1]) assert.ok(Math.abs(valueFromPosition(positionFromValue(s)) - s) < 1e-12);
});

test("drag travel is scaled by the window's aspect and clamped", () => {
    const win = { width: 900, height: 600 };
    assert.ok(Math.abs(dragTargetPosition(0, 0, 0.1, win, false) - 0.45) < 1e-12);
    assert.ok(Math.abs(dragTargetPosition(0, 0, 0.1, win, true) - 0.225) < 1e-12);
    assert.equal(dragTargetPosition(0, -1, 1, win, false), 4);
    assert.equal(dragTargetPosition(0, 1, -1, win, false), -4);
});

test("wheel steps: direction, lines, pages and shift", () => {
    const cases = [
        // [what, event, expected step]
        ["scrolling down moves right", { deltaY: 100 }, 0.25],
        ["scrolling up moves left", { deltaY: -100 }, -0.25],
        ["scrolling right moves left", { deltaX: 40, deltaY: 10 }, -0.1],
        ["lines count 16 pixels", { deltaY: 3, deltaMode: 1 }, 0.12],
        ["pages count one window height", { deltaY: 1, deltaMode: 2 }, 1.5],
        ["shift makes it finer", { deltaY: 100, shiftKey: true }, 0.0625],
    ];
    for (const [what, event, expected] of cases) assert.ok(Math.abs(wheelStep(event, 600) - expected) < 1e-12, `${what}: ${wheelStep(event, 600)}`);
});

test("snapEnds only touches values next to the ends", () => {
    assert.deepEqual([1.00005, 0.9999, 0.9998, -1.0001, 0].map(snapEnds), [1, 1, 0.9998, -1, 0]);
    assert.equal(MIN_GAP, 0.3);
});
