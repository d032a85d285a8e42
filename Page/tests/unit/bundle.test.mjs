// The page bundle: entry list and zip layout of the built archive, the
// models' named parts, and that the same sources give the same bytes.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import zlib from "node:zlib";
import { BUNDLE_ENTRIES } from "../../scripts/bundle-entries.mjs";
import { readZip, writeZip } from "../../scripts/zip.mjs";
import { MODELS } from "../../generators/models.mjs";
import { MANUAL_SECTIONS } from "../../generators/textures.mjs";

const zipPath = process.env.TOLP_PAGE_BUNDLE_ZIP;
const zip = zipPath && fs.existsSync(zipPath) ? fs.readFileSync(zipPath) : null;
const needsZip = { skip: zip ? false : "TOLP_PAGE_BUNDLE_ZIP not built" };

// The JSON chunk of a .glb file.
function glbJson(bytes) {
    const b = Buffer.from(bytes);
    assert.equal(b.toString("ascii", 0, 4), "glTF");
    assert.equal(b.readUInt32LE(4), 2);
    assert.equal(b.readUInt32LE(8), b.length, "header length is the file length");
    const length = b.readUInt32LE(12);
    assert.equal(b.readUInt32LE(16), 0x4e4f534a, "first chunk is JSON");
    return JSON.parse(b.toString("utf8", 20, 20 + length));
}

test("the bundle holds the 23 entries with their fixed names, 21 files deflated with data descriptors", needsZip, () => {
    const { entries, centralDirectorySize } = readZip(zip);
    assert.deepEqual(entries.map((e) => e.name), BUNDLE_ENTRIES);
    assert.equal(entries.length, 23);
    assert.deepEqual(entries.filter((e) => e.name.endsWith("/")).map((e) => e.name), ["assets/", "textures/"]);
    for (const e of entries) {
        if (e.name.endsWith("/")) continue;
        assert.equal(e.method, 8, `${e.name} is deflated`);
        assert.equal(e.flags & 8, 8, `${e.name} has a data descriptor`);
        assert.equal(e.localHeader.readUInt32LE(14), 0, `${e.name}: crc in the local header is zero`);
        assert.equal(e.localHeader.readUInt32LE(18), 0, `${e.name}: sizes in the local header are zero`);
        assert.equal(e.localHeader.readUInt32LE(22), 0);
    }
    assert.equal(centralDirectorySize, 2000, "central directory of 23 records");
    assert.equal(zip.readUInt32LE(zip.length - 22), 0x06054b50, "end record closes the archive, no comment");
    assert.equal(zip.readUInt16LE(zip.length - 2), 0);
});

test("each data descriptor follows its entry's data and repeats its record", needsZip, () => {
    // Walk the local headers front to back, as a streaming reader does.
    let p = 0;
    for (const name of BUNDLE_ENTRIES) {
        assert.equal(zip.readUInt32LE(p), 0x04034b50, `local header of ${name}`);
        const nameLength = zip.readUInt16LE(p + 26);
        const extraLength = zip.readUInt16LE(p + 28);
        assert.equal(zip.toString("utf8", p + 30, p + 30 + nameLength), name);
        const dataStart = p + 30 + nameLength + extraLength;
        if (name.endsWith("/")) {
            p = dataStart;
            continue;
        }
        // Inflating from the data start finds the end of the deflate stream by itself.
        const { buffer, engine } = zlib.inflateRawSync(zip.subarray(dataStart), { info: true });
        const end = dataStart + engine.bytesWritten;
        assert.equal(zip.readUInt32LE(end), 0x08074b50, `descriptor after ${name}`);
        assert.equal(zip.readUInt32LE(end + 4), zlib.crc32(buffer));
        assert.equal(zip.readUInt32LE(end + 8), end - dataStart);
        assert.equal(zip.readUInt32LE(end + 12), buffer.length);
        p = end + 16;
    }
});

test("index.html loads the fixed script and style names; the .gz entry is the script", needsZip, () => {
    const files = new Map(readZip(zip).entries.map((e) => [e.name, e.data]));
    const html = files.get("index.html").toString("utf8");
    assert.match(html, /<html lang="en">/);
    assert.match(html, /<meta charset="UTF-8"/);
    assert.match(html, /content="width=device-width,initial-scale=1"/);
    assert.match(html, /<title><\/title>/);
    assert.match(html, /<script type="module" crossorigin src="\/assets\/index-66493b60\.js"><\/script>/);
    assert.match(html, /href="\/assets\/index-f332ec41\.css"/);
    assert.match(html, /<div id="app"><\/div>/);
    assert.deepEqual(zlib.gunzipSync(files.get("assets/index-66493b60.js.gz")), files.get("assets/index-66493b60.js"));
});

test("the zip writer is deterministic and round-trips", () => {
    const entries = [{ name: "a/" }, { name: "a/b.txt", data: Buffer.from("hello hello hello") }, { name: "c.bin", data: Buffer.alloc(1000, 7) }];
    const first = writeZip(entries);
    assert.deepEqual(writeZip(entries), first);
    const back = readZip(first).entries;
    assert.deepEqual(back.map((e) => e.name), ["a/", "a/b.txt", "c.bin"]);
    assert.equal(back[1].data.toString(), "hello hello hello");
    assert.deepEqual(back[2].data, Buffer.alloc(1000, 7));
});

// Named parts the page looks up in each model.
const REQUIRED_NODES = {
    "owl.glb": ["Owl", "OwlBody", "OwlHead", "Spine", "LidL", "LidR", "EarL", "EarR", "WingL", "WingR", "Beak", "Hat", "PupilL", "PupilR"],
    "frame.glb": [
        "Background", "Steps", "MountainsGroup", "Corners", "FrameBorder",
        ...["FireDial", "GrinDial", "TvDial"].flatMap((d) => [d, `${d}Ring`, `${d}Pointer`, `${d}DisplayGlass`]),
        ...["Egg", "Chicken", "Fish", "Mushroom", "Pizza"].flatMap((b) => [b, `${b}Glow`]),
        "SliderHandles", "SliderLowHandle", "SliderHighHandle",
    ],
    "flowers.glb": ["Flowers", ...[1, 2, 3, 4, 5, 6, 7, 8].map((i) => `Plant${i}`)],
    "clouds.glb": [1, 2, 3, 4, 5, 6, 7].map((i) => `Cloud${i}`),
    "circle.glb": ["Circle"],
    "quorleLogo.glb": ["Logo"],
    "slidingBar.glb": ["SlidingBar", "SlidingInner"],
};

test("models are valid glTF binaries with the named parts and animations the page drives, made the same way twice", async () => {
    for (const [file, make] of Object.entries(MODELS)) {
        const bytes = Buffer.from(await make());
        assert.deepEqual(Buffer.from(await make()), bytes, `${file} is deterministic`);
        const json = glbJson(bytes);
        const names = new Set(json.nodes.map((n) => n.name));
        for (const n of REQUIRED_NODES[file]) assert.ok(names.has(n), `${file} has ${n}`);
        const animations = (json.animations ?? []).map((a) => a.name);
        if (file === "owl.glb") assert.deepEqual(animations, ["owlAnim"]);
        else if (file === "flowers.glb") assert.equal(animations.length, 8);
        else assert.deepEqual(animations, []);
    }
});

test("the manual explains all seven controls", () => {
    const titles = MANUAL_SECTIONS.map(([, title]) => title).join(" | ");
    for (const control of ["Mode", "Bake", "Modulation", "Noise", "Low Cut", "High Cut", "Noise Mode"]) assert.ok(titles.includes(control), control);
});
