// Small RGBA raster with encoders, and deterministic noise.
import { PNG } from "pngjs";
import jpeg from "jpeg-js";

export class Raster {
    constructor(width, height) {
        this.width = width;
        this.height = height;
        this.data = new Float32Array(width * height * 4);
    }
    fill(fn) {
        for (let y = 0; y < this.height; ++y)
            for (let x = 0; x < this.width; ++x) {
                const c = fn(x, y);
                this.data.set([c[0], c[1], c[2], c[3] ?? 1], (y * this.width + x) * 4);
            }
        return this;
    }
    // Source-over blend of colour c (r, g, b in 0..1) with coverage a.
    blend(x, y, c, a) {
        if (x < 0 || y < 0 || x >= this.width || y >= this.height || a <= 0) return;
        const i = (y * this.width + x) * 4;
        const d = this.data;
        const outA = a + d[i + 3] * (1 - a);
        for (let k = 0; k < 3; ++k) d[i + k] = outA > 0 ? (c[k] * a + d[i + k] * d[i + 3] * (1 - a)) / outA : 0;
        d[i + 3] = outA;
    }
    bytes() {
        const out = Buffer.alloc(this.width * this.height * 4);
        for (let i = 0; i < this.data.length; ++i) out[i] = Math.round(Math.min(1, Math.max(0, this.data[i])) * 255);
        return out;
    }
    png() {
        const png = new PNG({ width: this.width, height: this.height });
        this.bytes().copy(png.data);
        return PNG.sync.write(png, { colorType: 6 });
    }
    jpeg(quality = 90) {
        return jpeg.encode({ data: this.bytes(), width: this.width, height: this.height }, quality).data;
    }
}

// Seeded pseudo-random numbers (mulberry32).
export function random(seed) {
    let a = seed >>> 0;
    return () => {
        a = (a + 0x6d2b79f5) >>> 0;
        let t = a;
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
}

// Tileable value noise with a few octaves, in 0..1.
export function tileableNoise(size, cells, octaves, seed) {
    const rnd = random(seed);
    const out = new Float32Array(size * size);
    let amp = 1;
    let total = 0;
    for (let o = 0; o < octaves; ++o) {
        const n = cells << o;
        const grid = Array.from({ length: n * n }, () => rnd());
        const at = (x, y) => grid[((y + n) % n) * n + ((x + n) % n)];
        for (let y = 0; y < size; ++y)
            for (let x = 0; x < size; ++x) {
                const fx = (x / size) * n;
                const fy = (y / size) * n;
                const ix = Math.floor(fx);
                const iy = Math.floor(fy);
                const sx = fx - ix;
                const sy = fy - iy;
                const ux = sx * sx * (3 - 2 * sx);
                const uy = sy * sy * (3 - 2 * sy);
                const top = at(ix, iy) * (1 - ux) + at(ix + 1, iy) * ux;
                const bottom = at(ix, iy + 1) * (1 - ux) + at(ix + 1, iy + 1) * ux;
                out[y * size + x] += (top * (1 - uy) + bottom * uy) * amp;
            }
        total += amp;
        amp *= 0.5;
    }
    for (let i = 0; i < out.length; ++i) out[i] /= total;
    return out;
}

export const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);
export const hex = (h) => {
    const v = parseInt(h.slice(1), 16);
    return [((v >> 16) & 255) / 255, ((v >> 8) & 255) / 255, (v & 255) / 255];
};
export const smoothstep = (e0, e1, x) => {
    const t = Math.min(1, Math.max(0, (x - e0) / (e1 - e0)));
    return t * t * (3 - 2 * t);
};
