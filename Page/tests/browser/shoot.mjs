// Takes screenshots of the page for a person to look at:
// node shoot.mjs <out folder> [parameter=value ...]
import path from "node:path";
import fs from "node:fs";
import { launch, openPage, waitForReady, settle } from "./harness.mjs";

const [out = ".", ...settings] = process.argv.slice(2);
fs.mkdirSync(out, { recursive: true });
const browser = await launch();
for (const [w, h] of [[900, 600], [726, 600]]) {
    const { page, problems, context } = await openPage(browser, { width: w, height: h });
    await waitForReady(page);
    for (const s of settings) {
        const [id, value] = s.split("=");
        await page.evaluate(([i, v]) => window.__fakeNative.setParameter(i, v), [id, Number(value)]);
    }
    await settle(page, 40);
    await page.screenshot({ path: path.join(out, `page-${w}x${h}.png`) });
    if (problems.length) console.log(problems.join("\n"));
    await context.close();
}
await browser.close();
