import { test } from "node:test";
import assert from "node:assert/strict";
import { angleFromValue, dragAngle, valueFromAngle, wheelAngle } from "../../src/logic/dial.js";

const win = { width: 900, height: 600 };
const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-9, `${what}: ${a} != ${b}`);

test("dragging right or up raises the value; 0.18 of the window covers the range", () => {
    const start = { x: 400, y: 300 };
    near(valueFromAngle(dragAngle(0, start, { x: 400 + 0.09 * 900, y: 300 }, win, false)), 0.5, "right");
    near(valueFromAngle(dragAngle(0, start, { x: 400, y: 300 - 0.09 * 600 }, win, false)), 0.5, "up");
    near(valueFromAngle(dragAngle(0, start, { x: 400 + 0.18 * 900, y: 300 }, win, false)), 1, "full range");
    near(valueFromAngle(dragAngle(0, start, { x: 400 + 0.09 * 900, y: 300 }, win, true)), 0.1, "precise is 0.2 times");
    near(valueFromAngle(dragAngle(angleFromValue(0.5), start, { x: 380, y: 300 }, win, false)), 0.5 - ((20 / 900) * 25) / 4.5, "left lowers");
});

test("a dial stays between 0 and 1", () => {
    const start = { x: 400, y: 300 };
    assert.equal(valueFromAngle(dragAngle(0, start, { x: 900, y: 0 }, win, false)), 1);
    assert.equal(valueFromAngle(dragAngle(angleFromValue(0.2), start, { x: 0, y: 600 }, win, false)), 0);
    assert.equal(valueFromAngle(wheelAngle(angleFromValue(0.99), 1000, 0, false)), 1);
    assert.equal(valueFromAngle(wheelAngle(angleFromValue(0.01), -1000, 0, false)), 0);
});

test("the wheel moves 0.003 / 4.5 per unit of deltaY, lines count 16, precise 0.2", () => {
    const cases = [
        ["pixels", 30, 0, false, (30 * 0.003) / 4.5],
        ["lines", 3, 1, false, (48 * 0.003) / 4.5],
        ["precise", 30, 0, true, (30 * 0.003 * 0.2) / 4.5],
        ["scrolling up lowers", -30, 0, false, (-30 * 0.003) / 4.5],
    ];
    for (const [what, dy, mode, precise, expected] of cases)
        near(valueFromAngle(wheelAngle(angleFromValue(0.5), dy, mode, precise)) - 0.5, expected, what);
});
