// Writes the page's models and textures into a folder: node generate.mjs <out>
import fs from "node:fs";
import path from "node:path";
import { MODELS } from "./models.mjs";
import { makeTextures } from "./textures.mjs";

const out = process.argv[2];
if (!out) {
    console.error("usage: node generate.mjs <output folder>");
    process.exit(2);
}
const files = {};
for (const [name, make] of Object.entries(MODELS)) files[name] = await make();
Object.assign(files, await makeTextures());
for (const [name, data] of Object.entries(files)) {
    const file = path.join(out, name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, data);
}
console.log(`generated ${Object.keys(files).length} page assets in ${out}`);
