// Draws text into a Raster: glyph outlines from a TrueType font, filled with
// an anti-aliased scanline rasterizer (nonzero winding, 4 sub-scanlines).
import fs from "node:fs";
import opentype from "opentype.js";

const FONT_DIRS = ["/usr/share/fonts/truetype/dejavu"];

export function loadFont(file) {
    for (const dir of FONT_DIRS) {
        const p = `${dir}/${file}`;
        if (fs.existsSync(p)) {
            const b = fs.readFileSync(p);
            return opentype.parse(b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength));
        }
    }
    throw new Error(`font ${file} not found (install fonts-dejavu-core)`);
}

function flatten(commands) {
    const edges = [];
    let sx = 0, sy = 0, cx = 0, cy = 0;
    const line = (x0, y0, x1, y1) => { if (y0 !== y1) edges.push([x0, y0, x1, y1]); };
    for (const c of commands) {
        if (c.type === "M") { sx = cx = c.x; sy = cy = c.y; }
        else if (c.type === "L") { line(cx, cy, c.x, c.y); cx = c.x; cy = c.y; }
        else if (c.type === "Q" || c.type === "C") {
            const steps = 12;
            let px = cx, py = cy;
            for (let i = 1; i <= steps; ++i) {
                const t = i / steps, u = 1 - t;
                let x, y;
                if (c.type === "Q") {
                    x = u * u * cx + 2 * u * t * c.x1 + t * t * c.x;
                    y = u * u * cy + 2 * u * t * c.y1 + t * t * c.y;
                } else {
                    x = u * u * u * cx + 3 * u * u * t * c.x1 + 3 * u * t * t * c.x2 + t * t * t * c.x;
                    y = u * u * u * cy + 3 * u * u * t * c.y1 + 3 * u * t * t * c.y2 + t * t * t * c.y;
                }
                line(px, py, x, y);
                px = x; py = y;
            }
            cx = c.x; cy = c.y;
        } else if (c.type === "Z") { line(cx, cy, sx, sy); cx = sx; cy = sy; }
    }
    return edges;
}

export function fillPath(raster, commands, colour) {
    const edges = flatten(commands);
    if (!edges.length) return;
    let minY = Infinity, maxY = -Infinity;
    for (const e of edges) { minY = Math.min(minY, e[1], e[3]); maxY = Math.max(maxY, e[1], e[3]); }
    const SUB = 4;
    const row = new Float32Array(raster.width + 2);
    for (let py = Math.max(0, Math.floor(minY)); py <= Math.min(raster.height - 1, Math.ceil(maxY)); ++py) {
        row.fill(0);
        let any = false;
        for (let s = 0; s < SUB; ++s) {
            const y = py + (s + 0.5) / SUB;
            const xs = [];
            for (const [x0, y0, x1, y1] of edges) {
                if ((y >= y0 && y < y1) || (y >= y1 && y < y0)) xs.push([x0 + ((y - y0) / (y1 - y0)) * (x1 - x0), y1 > y0 ? 1 : -1]);
            }
            if (!xs.length) continue;
            xs.sort((a, b) => a[0] - b[0]);
            let wind = 0;
            for (let i = 0; i < xs.length - 1; ++i) {
                wind += xs[i][1];
                if (wind === 0) continue;
                const a = Math.max(0, xs[i][0]);
                const b = Math.min(raster.width, xs[i + 1][0]);
                if (b <= a) continue;
                any = true;
                const ia = Math.floor(a), ib = Math.floor(b);
                if (ia === ib) { row[ia] += (b - a) / SUB; continue; }
                row[ia] += (ia + 1 - a) / SUB;
                for (let x = ia + 1; x < ib; ++x) row[x] += 1 / SUB;
                if (ib < raster.width) row[ib] += (b - ib) / SUB;
            }
        }
        if (!any) continue;
        for (let x = 0; x < raster.width; ++x) if (row[x] > 0) raster.blend(x, py, colour, Math.min(1, row[x]) * (colour[3] ?? 1));
    }
}

export function textWidth(font, text, size) {
    return font.getAdvanceWidth(text, size);
}

// Draws one line; align "left", "center" or "right" about x. Returns its width.
export function drawText(raster, font, text, x, baseline, size, colour, align = "left") {
    const w = textWidth(font, text, size);
    const x0 = align === "center" ? x - w / 2 : align === "right" ? x - w : x;
    fillPath(raster, font.getPath(text, x0, baseline, size).commands, colour);
    return w;
}

// Breaks text into lines no wider than maxWidth.
export function wrapText(font, text, size, maxWidth) {
    const lines = [];
    let line = "";
    for (const word of text.split(/\s+/)) {
        const next = line ? `${line} ${word}` : word;
        if (line && textWidth(font, next, size) > maxWidth) {
            lines.push(line);
            line = word;
        } else line = next;
    }
    if (line) lines.push(line);
    return lines;
}

// Fills a rounded rectangle (anti-aliased by the same rasterizer).
export function fillRoundedRect(raster, x, y, w, h, r, colour) {
    const k = 0.5523 * r;
    const cmds = [
        { type: "M", x: x + r, y },
        { type: "L", x: x + w - r, y },
        { type: "C", x1: x + w - r + k, y1: y, x2: x + w, y2: y + r - k, x: x + w, y: y + r },
        { type: "L", x: x + w, y: y + h - r },
        { type: "C", x1: x + w, y1: y + h - r + k, x2: x + w - r + k, y2: y + h, x: x + w - r, y: y + h },
        { type: "L", x: x + r, y: y + h },
        { type: "C", x1: x + r - k, y1: y + h, x2: x, y2: y + h - r + k, x, y: y + h - r },
        { type: "L", x, y: y + r },
        { type: "C", x1: x, y1: y + r - k, x2: x + r - k, y2: y, x: x + r, y },
        { type: "Z" },
    ];
    fillPath(raster, cmds, colour);
}

export function fillCircle(raster, cx, cy, r, colour) {
    fillRoundedRect(raster, cx - r, cy - r, 2 * r, 2 * r, r, colour);
}
