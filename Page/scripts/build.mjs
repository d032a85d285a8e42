// Builds the page bundle: node scripts/build.mjs <staging folder> <zip file>
// Generates the models and textures, bundles the script with fixed names and
// writes the zip. The same sources give the same bytes.
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";
import { BUNDLE_ENTRIES, BUNDLE_SCRIPT, BUNDLE_STYLE } from "./bundle-entries.mjs";
import { writeZip } from "./zip.mjs";

const pageDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const [stage, zipFile] = process.argv.slice(2);
if (!stage || !zipFile) {
    console.error("usage: node scripts/build.mjs <staging folder> <zip file>");
    process.exit(2);
}

fs.rmSync(stage, { recursive: true, force: true });
fs.mkdirSync(path.join(stage, "assets"), { recursive: true });

const { MODELS } = await import("../generators/models.mjs");
const { makeTextures } = await import("../generators/textures.mjs");
const files = {};
for (const [name, make] of Object.entries(MODELS)) files[name] = Buffer.from(await make());
Object.assign(files, await makeTextures());

await esbuild.build({
    entryPoints: [path.join(pageDir, "src/main.jsx")],
    bundle: true,
    format: "esm",
    minify: process.env.TOLP_PAGE_NO_MINIFY ? false : true,
    target: "es2020",
    jsx: "automatic",
    legalComments: "none",
    charset: "utf8",
    define: { "process.env.NODE_ENV": '"production"' },
    loader: { ".glsl": "text" },
    outfile: path.join(stage, BUNDLE_SCRIPT),
    logLevel: "warning",
});
files[BUNDLE_SCRIPT] = fs.readFileSync(path.join(stage, BUNDLE_SCRIPT));
files[`${BUNDLE_SCRIPT}.gz`] = zlib.gzipSync(files[BUNDLE_SCRIPT], { level: 9 });
files[BUNDLE_STYLE] = fs.readFileSync(path.join(pageDir, "src/index.css"));
files["index.html"] = fs.readFileSync(path.join(pageDir, "index.html"));
for (const worklet of ["audio-processor.js", "random-noise-processor.js"])
    files[worklet] = fs.readFileSync(path.join(pageDir, "src/worklets", worklet));

const entries = BUNDLE_ENTRIES.map((name) => {
    if (name.endsWith("/")) return { name };
    if (!(name in files)) throw new Error(`nothing made ${name}`);
    return { name, data: files[name] };
});
for (const { name, data } of entries) {
    if (!data) continue;
    fs.mkdirSync(path.dirname(path.join(stage, name)), { recursive: true });
    fs.writeFileSync(path.join(stage, name), data);
}
const zip = writeZip(entries);
fs.mkdirSync(path.dirname(zipFile), { recursive: true });
fs.writeFileSync(zipFile, zip);
console.log(`WebViewBundle.zip: ${entries.length} entries, ${zip.length} bytes`);
