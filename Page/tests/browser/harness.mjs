// Opens the page from WebViewBundle.zip in headless Chromium with the fake
// native side injected at document start.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { readZip } from "../../scripts/zip.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const CHROMIUM = process.env.TOLP_CHROMIUM || "/usr/bin/chromium";
export const ROOT = "https://juce.backend/";

// Waits end on what the page does (a frame drawn, a message logged); this
// deadline only turns a page that stopped answering into a failure, and is far
// above what a slow run on a loaded machine takes.
export const HANG_TIMEOUT_MS = 180000;

const MIME = { html: "text/html", js: "text/javascript", css: "text/css", png: "image/png", jpg: "image/jpeg", glb: "model/gltf-binary", gz: "application/gzip" };

export function bundleFiles(zipPath = process.env.TOLP_PAGE_BUNDLE_ZIP) {
    if (!zipPath || !fs.existsSync(zipPath)) throw new Error(`page bundle not found: ${zipPath} (build the tolp_page_bundle target)`);
    const files = new Map();
    for (const e of readZip(fs.readFileSync(zipPath)).entries) if (!e.name.endsWith("/")) files.set(e.name, e.data);
    return files;
}

export async function launch() {
    if (!fs.existsSync(CHROMIUM)) throw new Error(`Chromium not found at ${CHROMIUM}: install the Debian package "chromium" (.ci/setup does)`);
    return chromium.launch({
        executablePath: CHROMIUM,
        headless: true,
        args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    });
}

// A page with the bundle served at the resource root. Collects console errors,
// page errors and requests for files the bundle does not hold, and every
// console message (type and text) in messages.
export async function openPage(browser, { width = 900, height = 600, files = bundleFiles(), fakeNative = true, frozenClock = false } = {}) {
    const context = await browser.newContext({ viewport: { width, height } });
    context.setDefaultTimeout(HANG_TIMEOUT_MS);
    const page = await context.newPage();
    const problems = [];
    const messages = [];
    page.on("console", (m) => {
        messages.push({ type: m.type(), text: m.text() });
        // Chromium asks for a favicon outside the page's own requests; it is not the page's error.
        if (m.type() === "error" && !m.location()?.url?.endsWith("/favicon.ico")) problems.push(`console: ${m.text()} ${m.location()?.url ?? ""}`);
    });
    page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    page.on("requestfailed", (r) => problems.push(`request failed: ${r.url()} ${r.failure()?.errorText}`));
    await page.route("**/*", (route) => {
        const url = new URL(route.request().url());
        const name = url.pathname === "/" ? "index.html" : decodeURIComponent(url.pathname.slice(1));
        const body = url.origin + "/" === ROOT ? files.get(name) : undefined;
        if (!body) {
            problems.push(`missing: ${route.request().url()}`);
            return route.fulfill({ status: 404, body: "" });
        }
        return route.fulfill({ status: 200, contentType: MIME[name.split(".").pop()] ?? "", body });
    });
    if (frozenClock) await page.addInitScript({ path: path.join(here, "frozen-clock.js") });
    if (fakeNative) await page.addInitScript({ path: path.join(here, "fake-native.js") });
    await page.goto(ROOT);
    return { page, context, problems, messages };
}

// Waits for a console message that matches (one logged already counts).
export async function waitForMessage(page, messages, matches) {
    const next = page.waitForEvent("console", { predicate: (m) => matches({ type: m.type(), text: m.text() }) });
    if (messages.some(matches)) {
        next.catch(() => {});
        return;
    }
    await next;
}

export async function waitForReady(page, timeout = HANG_TIMEOUT_MS) {
    await page.waitForFunction(() => window.__fakeNative.calls("browserReady").length > 0, null, { timeout });
}

// The client position of a named object in the scene.
export async function locate(page, name) {
    const p = await page.evaluate((n) => window.__TOLP_PAGE__.locate(n), name);
    if (!p) throw new Error(`no object named ${name} in the scene`);
    return p;
}

export async function settle(page, frames = 3) {
    await page.evaluate(
        (n) => new Promise((resolve) => {
            let left = n;
            const tick = () => (--left <= 0 ? resolve() : requestAnimationFrame(tick));
            requestAnimationFrame(tick);
        }),
        frames
    );
}
