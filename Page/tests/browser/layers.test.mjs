// The layered drawing keeps a picture of the scene's still parts and draws
// only the animated ones in each frame. Whatever the host or the user changes,
// the picture must be the one the whole scene gives: taken at the same page
// time (the clock stands still), both differ only where outlines of moving
// parts are smoothed another way.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { PNG } from "pngjs";
import { launch, openPage, settle, waitForReady } from "./harness.mjs";

const artefacts = process.env.TOLP_PAGE_ARTEFACTS || path.resolve("test-artefacts");
let browser;
let page;

before(async () => {
    fs.mkdirSync(artefacts, { recursive: true });
    browser = await launch();
    ({ page } = await openPage(browser, { width: 726, height: 600, frozenClock: true }));
    await waitForReady(page);
});

after(async () => {
    await browser?.close();
});

const drawWhole = (on) => page.evaluate((v) => window.__TOLP_PAGE__.drawWholeScene(v), on);

// How two pictures differ: the largest difference of a 5 x 5 patch's average
// in any colour channel (a part missing, moved or recoloured), and the share
// of pixels more than 64 levels apart (outlines drawn wrongly).
function difference(a, b) {
    const A = PNG.sync.read(a), B = PNG.sync.read(b);
    let largest = 0;
    let above64 = 0;
    for (let i = 0; i < A.width * A.height; ++i)
        if (Math.max(...[0, 1, 2].map((c) => Math.abs(A.data[4 * i + c] - B.data[4 * i + c]))) > 64) ++above64;
    for (let y = 2; y < A.height - 2; ++y)
        for (let x = 2; x < A.width - 2; ++x)
            for (let c = 0; c < 3; ++c) {
                let total = 0;
                for (let dy = -2; dy <= 2; ++dy)
                    for (let dx = -2; dx <= 2; ++dx) {
                        const i = ((y + dy) * A.width + x + dx) * 4 + c;
                        total += A.data[i] - B.data[i];
                    }
                largest = Math.max(largest, Math.abs(total) / 25);
            }
    return { patch: largest, shareAbove64: above64 / (A.width * A.height) };
}

test("after each change the kept picture of the still parts matches the whole scene", async () => {
    const cases = [
        ["idle", async () => {}],
        ["mode", () => page.evaluate(() => window.__fakeNative.setParameter("mode", 3))],
        ["bake dial", () => page.evaluate(() => window.__fakeNative.setParameter("bake", 80))],
        ["noise mode switch", () => page.evaluate(() => window.__fakeNative.setParameter("noiseMode", 1))],
        ["cut-off handles", () => page.evaluate(() => { window.__fakeNative.setParameter("lowCut", 400); window.__fakeNative.setParameter("highCut", 2000); })],
        ["window size", () => page.setViewportSize({ width: 968, height: 800 })],
    ];
    for (const [what, change] of cases) {
        await change();
        await settle(page, 120);
        const layered = await page.screenshot({ path: path.join(artefacts, `layers-${what}.png`) });
        await drawWhole(true);
        await settle(page, 3);
        const whole = await page.screenshot({ path: path.join(artefacts, `layers-${what}-whole.png`) });
        await drawWhole(false);
        await settle(page, 3);
        const d = difference(layered, whole);
        assert.ok(d.patch <= 48, `${what}: a 5 x 5 patch differs by ${d.patch.toFixed(1)} levels`);
        assert.ok(d.shareAbove64 < 0.003, `${what}: ${(100 * d.shareAbove64).toFixed(2)} % of pixels differ by more than 64 levels`);
    }
});
