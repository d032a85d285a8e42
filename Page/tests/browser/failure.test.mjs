// A page whose models cannot all be loaded shows no scene and never reports ready.
import { test } from "node:test";
import assert from "node:assert/strict";
import { bundleFiles, launch, openPage, settle, waitForMessage } from "./harness.mjs";

test("a missing model keeps the scene hidden and browserReady uncalled, without a page error", async () => {
    const browser = await launch();
    try {
        const files = bundleFiles();
        files.delete("owl.glb");
        const { page, problems, messages } = await openPage(browser, { files });
        await page.waitForFunction(() => window.__fakeNative.log.sliderMessages.length >= 7);
        // The scene's error boundary reports the failed load; once it has, the
        // scene (and the signal that calls browserReady) is gone for good.
        await waitForMessage(page, messages, (m) => m.type === "warning" && m.text.startsWith("[App] Scene not shown"));
        await settle(page, 10);
        assert.equal(await page.evaluate(() => window.__fakeNative.calls("browserReady").length), 0);
        assert.equal(await page.evaluate(() => window.__TOLP_PAGE__ === undefined), true, "the scene is not shown");
        assert.ok(problems.some((p) => p.startsWith("missing:") && p.includes("owl.glb")));
        assert.deepEqual(problems.filter((p) => p.startsWith("page error")), []);
    } finally {
        await browser.close();
    }
});
