import { test } from "node:test";
import assert from "node:assert/strict";
import { FADE_RATE, GRADIENTS, cursorFor, handleScaleTarget, hexToRgb, plantShape, stepButton, stepGradient, wrapCloud } from "../../src/logic/scene.js";

test("gradient tables: five colours per mode, and each frame moves 7 % of the way", () => {
    assert.deepEqual(Object.keys(GRADIENTS), ["Egg", "Chicken", "Fish", "Mushroom", "Pizza"]);
    assert.deepEqual(GRADIENTS.Mushroom, ["#00df1b", "#00df1b", "#00df1b", "#abf900", "#ffcf00"]);
    for (const colours of Object.values(GRADIENTS)) assert.equal(colours.length, 5);
    const shown = GRADIENTS.Egg.map(hexToRgb);
    const target = GRADIENTS.Fish.map(hexToRgb);
    const start = shown.map((c) => [...c]);
    stepGradient(shown, "Fish");
    for (let i = 0; i < 5; ++i)
        for (let c = 0; c < 3; ++c) assert.ok(Math.abs(shown[i][c] - (start[i][c] + 0.07 * (target[i][c] - start[i][c]))) < 1e-12);
    for (let n = 0; n < 400; ++n) stepGradient(shown, "Fish");
    for (let i = 0; i < 5; ++i) for (let c = 0; c < 3; ++c) assert.ok(Math.abs(shown[i][c] - target[i][c]) < 1e-6);
});

test("mode buttons ease in two steps of 20 % towards pressed, hovered, selected or resting", () => {
    const rest = { scale: 1, z: 0.05 };
    const cases = [
        // [state, expected scale and offset after one frame]
        [{ pressed: false, hovered: false, selected: false }, { scale: 1 + 0.2 * (0.8 - 1), z: 0.05 * 0.8 }],
        [{ pressed: false, hovered: true, selected: false }, { scale: 1, z: 0.05 }],
        [{ pressed: false, hovered: false, selected: true }, { scale: 1, z: 0.05 + 0.2 * (0.03 - 0.05) }],
    ];
    for (const [flags, expected] of cases) {
        const r = stepButton(rest, flags);
        assert.ok(Math.abs(r.scale - expected.scale) < 1e-12 && Math.abs(r.z - expected.z) < 1e-12, JSON.stringify(flags));
    }
    // Pressed and selected: first towards 0.7, then towards the selected target.
    const pressed = stepButton({ scale: 1, z: 0 }, { pressed: true, hovered: true, selected: true });
    const s1 = 1 + 0.2 * (0.7 - 1);
    assert.ok(Math.abs(pressed.scale - (s1 + 0.2 * (1 - s1))) < 1e-12);
    let held = { scale: 1, z: 0 };
    for (let i = 0; i < 200; ++i) held = stepButton(held, { pressed: true, hovered: true, selected: false });
    assert.ok(held.scale < 0.8 && held.scale > 0.7, "pressed buttons shrink");
});

test("cursor, handle sizes, plants and clouds follow their rules", () => {
    assert.deepEqual([cursorFor(true, true), cursorFor(false, true), cursorFor(false, false)], ["grabbing", "pointer", "default"]);
    assert.deepEqual([handleScaleTarget(true, true), handleScaleTarget(false, true), handleScaleTarget(false, false)], [1.25, 1.5, 1]);
    const low = plantShape(0);
    const high = plantShape(1);
    assert.ok(Math.abs(low.scaleY - (0.25 + 0.6 * 0.75)) < 1e-12 && Math.abs(low.y - (-1 - 0.125)) < 1e-12 && low.glow === 0.75);
    assert.ok(Math.abs(high.scaleY - (0.25 + 0.6 * 1.15)) < 1e-12 && Math.abs(high.glow - 1.15) < 1e-12);
    assert.equal(wrapCloud(-4.9), -4.9);
    assert.ok(Math.abs(wrapCloud(-5.1) - 5.2) < 1e-12);
    assert.ok(Math.abs(FADE_RATE - 0.04877) < 1e-5);
});
