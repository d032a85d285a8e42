// Takes screenshots of the page for a person to look at: node shoot.mjs <out folder>
import path from "node:path";
import fs from "node:fs";
import { launch, openPage, waitForReady, settle } from "./harness.mjs";

const out = process.argv[2] || ".";
fs.mkdirSync(out, { recursive: true });
const browser = await launch();
for (const [w, h] of [[900, 600], [726, 600]]) {
    const { page, problems, context } = await openPage(browser, { width: w, height: h });
    await waitForReady(page);
    await settle(page, 30);
    await page.screenshot({ path: path.join(out, `page-${w}x${h}.png`) });
    if (problems.length) console.log(problems.join("\n"));
    await context.close();
}
await browser.close();
