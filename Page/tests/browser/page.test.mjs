// The editor page in headless Chromium against the fake native side.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { launch, locate, openPage, settle, waitForReady } from "./harness.mjs";

const artefacts = process.env.TOLP_PAGE_ARTEFACTS || path.resolve("test-artefacts");
let browser;
let page;
let problems;

const inputs = () => page.evaluate(() => window.__TOLP_PAGE__.inputValues());
const sceneValues = () => page.evaluate(() => window.__TOLP_PAGE__.scene());
const sent = (id) => page.evaluate((i) => window.__fakeNative.valuesSent(i), id);
const lastSent = async (id) => (await sent(id)).at(-1);
const calls = (name) => page.evaluate((n) => window.__fakeNative.calls(n), name);
const hostSets = async (id, value) => {
    await page.evaluate(([i, v]) => window.__fakeNative.setParameter(i, v), [id, value]);
    await settle(page, 2);
};
const near = (a, b, tolerance, what) => assert.ok(Math.abs(a - b) <= tolerance, `${what}: ${a} vs ${b}`);

// Presses at a point and moves by (dx, dy) in a few steps, one frame each, then releases.
async function drag(from, dx, dy, steps = 3) {
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    for (let i = 1; i <= steps; ++i) {
        await page.mouse.move(from.x + (dx * i) / steps, from.y + (dy * i) / steps);
        await settle(page, 1);
    }
    await page.mouse.up();
    await settle(page, 2);
}

before(async () => {
    fs.mkdirSync(artefacts, { recursive: true });
    browser = await launch();
    ({ page, problems } = await openPage(browser));
    await waitForReady(page);
});

after(async () => {
    await browser?.close();
});

test("handshake: initial updates for all seven parameters, browserReady exactly once after the first frames", async () => {
    const requests = await page.evaluate(() => window.__fakeNative.log.sliderMessages.filter((m) => m.eventType === "requestInitialUpdate").map((m) => m.id));
    assert.deepEqual([...requests].sort(), ["bake", "highCut", "lowCut", "mode", "modulation", "noise", "noiseMode"]);
    await settle(page, 10);
    assert.equal((await calls("browserReady")).length, 1);
    assert.deepEqual((await calls("browserReady"))[0], []);
    // The host's start values are shown: Pizza, both handles at their ends.
    const v = await inputs();
    assert.equal(v.buttons.pizza, 1);
    assert.equal(v.SliderLow, -1);
    assert.equal(v.SliderHigh, 1);
});

test("screenshots of the editor at 900 x 600 and at the aspect ratio 1.21", async () => {
    await settle(page, 10);
    await page.screenshot({ path: path.join(artefacts, "editor-900x600.png") });
    await page.setViewportSize({ width: 726, height: 600 });
    await settle(page, 10);
    await page.screenshot({ path: path.join(artefacts, "editor-726x600.png") });
    await page.setViewportSize({ width: 900, height: 600 });
    await settle(page, 3);
    assert.ok(fs.statSync(path.join(artefacts, "editor-900x600.png")).size > 10000);
});

test("host values reach the controls and the scene", async () => {
    const cases = [
        ["mode", 2, async () => assert.equal((await sceneValues()).mode, "Fish")],
        ["bake", 40, async () => near((await inputs()).FireDial, 0.4, 1e-9, "FireDial")],
        ["modulation", 75, async () => near((await sceneValues()).flower, 0.75, 1e-9, "flower")],
        ["noise", 20, async () => near((await sceneValues()).tv, 0.2, 1e-9, "tv")],
        ["lowCut", 30 + 0.25 * 2470, async () => near((await inputs()).SliderLow, 0, 1e-9, "low handle in the middle")],
        ["highCut", 300, async () => near((await inputs()).SliderHigh, -1, 1e-9, "high handle at the left")],
        ["noiseMode", 1, async () => assert.equal((await inputs()).SlidingInner, 1)],
    ];
    for (const [id, value, check] of cases) {
        await hostSets(id, value);
        await check();
    }
    // Back to the start values for the tests below.
    for (const [id, value] of [["bake", 0], ["modulation", 0], ["noise", 0], ["lowCut", 30], ["highCut", 20000], ["noiseMode", 0], ["mode", 4]]) await hostSets(id, value);
});

test("mode buttons send their choice and light up", async () => {
    for (const [name, index] of [["Egg", 0], ["Chicken", 1], ["Fish", 2], ["Mushroom", 3], ["Pizza", 4]]) {
        const p = await locate(page, name);
        await page.mouse.click(p.x, p.y);
        await settle(page, 2);
        assert.equal(await lastSent("mode"), index, name);
        assert.equal((await sceneValues()).mode, name);
        assert.equal((await inputs()).buttons[name.toLowerCase()], 1);
    }
});

test("a dial follows a drag upwards and the wheel, and stays within its range", async () => {
    await drag(await locate(page, "FireDial"), 0, -54);
    // 54 pixels up of 600 is 0.09 of the window: half the range.
    near(await lastSent("bake"), 50, 0.02, "bake after the drag");

    const g = await locate(page, "GrinDial");
    await page.mouse.move(g.x, g.y);
    await page.mouse.wheel(0, 100);
    await settle(page, 3);
    near(await lastSent("modulation"), (100 * 0.003 * 100) / 4.5, 0.011, "modulation after the wheel");
    await page.mouse.wheel(0, -100000);
    await settle(page, 3);
    assert.equal(await lastSent("modulation"), 0);
});

test("the cut-off slider: dragging low into high pushes it; the wheel moves the handle under the pointer", async () => {
    await hostSets("lowCut", 30);
    await hostSets("highCut", 300 + Math.pow(0.75, 1 / 0.19) * 19700); // high handle at 0.5
    near((await inputs()).SliderHigh, 0.5, 1e-6, "high handle start");
    await drag(await locate(page, "SliderLowHandle"), 600, 0);
    const v = await inputs();
    assert.equal(v.SliderHigh, 1, "high pushed to the end");
    // The host keeps cut-offs to 0.01 Hz, so the echoed value is within that of 0.7.
    near(v.SliderLow, 0.7, 1e-5, "low stops a gap before it");
    assert.equal(await lastSent("highCut"), 20000);

    const high = await locate(page, "SliderHighHandle");
    await page.mouse.move(high.x, high.y);
    await settle(page, 3);
    await page.mouse.wheel(0, -40);
    await settle(page, 3);
    near((await inputs()).SliderHigh, 0.9, 1e-5, "scrolling up moves the high handle left");
});

test("the noise-mode switch toggles, but not while a handle is under the pointer", async () => {
    await hostSets("lowCut", 30);
    await hostSets("highCut", 20000);
    const bar = await locate(page, "SlidingInner");
    await page.mouse.click(bar.x, bar.y);
    await settle(page, 2);
    assert.equal(await lastSent("noiseMode"), 1);
    await page.mouse.click(bar.x, bar.y);
    await settle(page, 2);
    assert.equal(await lastSent("noiseMode"), 0);
    const before = (await sent("noiseMode")).length;
    const low = await locate(page, "SliderLowHandle");
    await page.mouse.move(low.x, low.y);
    await settle(page, 2);
    await page.mouse.down();
    await page.mouse.up();
    await settle(page, 2);
    assert.equal((await sent("noiseMode")).length, before);
});

test("the manual opens from its button, closes on any click, and the button waits 1 s", async () => {
    // On a page whose clock stands still, so the second the button waits is
    // page time: however slowly the clicks arrive, it ends when the test says.
    const { page: still, context, problems: stillProblems } = await openPage(browser, { frozenClock: true });
    try {
        await waitForReady(still);
        await still.evaluate(() => window.__testClock.holdTimers());
        const shown = async () => (await still.evaluate(() => window.__TOLP_PAGE__.scene())).manualShown;
        const advance = (ms) => still.evaluate((t) => window.__testClock.advance(t), ms);
        const m = await locate(still, "Circle");
        await still.mouse.click(m.x, m.y);
        await settle(still, 2);
        assert.equal(await shown(), true);
        await settle(still, 45);
        await still.screenshot({ path: path.join(artefacts, "editor-manual.png") });
        await still.mouse.click(m.x, m.y);
        assert.equal(await shown(), false, "closed by the click");
        await still.mouse.click(m.x, m.y);
        assert.equal(await shown(), false, "the button is still disabled");
        await advance(999);
        await still.mouse.click(m.x, m.y);
        await settle(still, 2);
        assert.equal(await shown(), false, "still disabled after 999 ms");
        await advance(1);
        await still.mouse.click(m.x, m.y);
        await settle(still, 2);
        assert.equal(await shown(), true, "enabled again after 1 s");
        await still.mouse.click(10, 10);
        await settle(still, 2);
        assert.equal(await shown(), false);
        assert.deepEqual(stillProblems, []);
    } finally {
        await context.close();
    }
});

test("keys go to the native side with their modifiers; auto-repeats are not sent", async () => {
    const before = (await calls("passKeyEvent")).length;
    await page.keyboard.down("Shift");
    await page.keyboard.down("KeyA");
    await page.keyboard.down("KeyA"); // auto-repeat
    await page.keyboard.up("KeyA");
    await page.keyboard.up("Shift");
    await page.keyboard.down("Alt");
    await page.keyboard.press("KeyF");
    await page.keyboard.up("Alt");
    await settle(page, 2);
    assert.deepEqual((await calls("passKeyEvent")).slice(before), [
        [16, false, 1],
        [65, false, 1],
        [65, true, 1],
        [16, true, 0],
        [18, false, 4],
        [70, false, 4],
        [70, true, 4],
        [18, true, 0],
    ]);
});

test("blocked browser defaults: context menu, zoom wheel, Backspace", async () => {
    const prevented = await page.evaluate(() => {
        const fire = (event) => {
            window.dispatchEvent(event);
            return event.defaultPrevented;
        };
        return {
            contextMenu: fire(new MouseEvent("contextmenu", { cancelable: true })),
            zoom: fire(new WheelEvent("wheel", { cancelable: true, ctrlKey: true, deltaY: 10 })),
            plainWheel: fire(new WheelEvent("wheel", { cancelable: true, deltaY: 10 })),
            backspace: fire(new KeyboardEvent("keydown", { cancelable: true, key: "Backspace", keyCode: 8 })),
            letter: fire(new KeyboardEvent("keydown", { cancelable: true, key: "a", keyCode: 65, ctrlKey: true })),
        };
    });
    assert.deepEqual(prevented, { contextMenu: true, zoom: true, plainWheel: false, backspace: true, letter: false });
});

test("the cursor shows a pointer over a mode button and grabbing while pressed", async () => {
    const p = await locate(page, "Chicken");
    await page.mouse.move(p.x, p.y);
    await settle(page, 2);
    assert.equal(await page.evaluate(() => document.body.style.cursor), "pointer");
    await page.mouse.down();
    await settle(page, 2);
    assert.equal(await page.evaluate(() => document.getElementById("canvas-container").style.cursor), "grabbing");
    await page.mouse.up();
    await page.mouse.move(5, 300);
    await settle(page, 2);
    assert.equal(await page.evaluate(() => document.body.style.cursor), "default");
});

test("holding meta makes a dial drag five times finer; control moves both slider handles", async () => {
    await hostSets("noise", 0);
    await page.keyboard.down("Meta");
    await drag(await locate(page, "TvDial"), 0, -54);
    await page.keyboard.up("Meta");
    near(await lastSent("noise"), 10, 0.02, "noise after a precise drag");

    await hostSets("lowCut", 30);
    await hostSets("highCut", 300 + Math.pow(0.75, 1 / 0.19) * 19700); // high handle at 0.5
    await page.keyboard.down("Control");
    await drag(await locate(page, "SliderHighHandle"), -300, 0, 1);
    await page.keyboard.up("Control");
    const v = await inputs();
    near(v.SliderLow, -1, 1e-5, "low stops at the end");
    near(v.SliderHigh, 0.5, 1e-5, "the pair stopped as a whole");
    await hostSets("highCut", 20000);
});

test("no errors in the console, no failed requests", async () => {
    await settle(page, 5);
    assert.deepEqual(problems, []);
});
