// The page's textures: noise, the ring around the manual button, the two
// looks of the noise-mode switch and the manual image.
import { Raster, hex, mix, random, smoothstep, tileableNoise } from "./lib/image.mjs";
import { drawText, fillCircle, fillRoundedRect, loadFont, wrapText } from "./lib/text.mjs";

function cloudsNoise() {
    const size = 256;
    const n = tileableNoise(size, 4, 5, 21);
    return new Raster(size, size).fill((x, y) => {
        const v = n[y * size + x];
        return [v, v, v, 1];
    }).png();
}

function circularRing() {
    const size = 256;
    const c = size / 2;
    return new Raster(size, size).fill((x, y) => {
        const dx = x + 0.5 - c, dy = y + 0.5 - c;
        const r = Math.sqrt(dx * dx + dy * dy) / c;
        const a = Math.atan2(dy, dx);
        const ticks = 0.5 + 0.5 * Math.cos(a * 40);
        const band = smoothstep(0.72, 0.76, r) * (1 - smoothstep(0.96, 1.0, r));
        const base = mix(hex("#3d2f3b"), hex("#e8b96a"), band * (0.55 + 0.45 * smoothstep(0.6, 0.9, ticks)));
        return [...base, 1];
    }).jpeg(92);
}

function circularAlpha() {
    const size = 256;
    const c = size / 2;
    return new Raster(size, size).fill((x, y) => {
        const r = Math.hypot(x + 0.5 - c, y + 0.5 - c) / c;
        const a = smoothstep(0.72, 0.76, r) * (1 - smoothstep(0.96, 1.0, r));
        return [1, 1, 1, a];
    }).png();
}

// The inner bar of the slider: warm for "Before Filter", cool for "After Filter".
function sliderColors(stops, label, font) {
    const w = 512, h = 64;
    const r = new Raster(w, h).fill((x, y) => {
        const t = x / (w - 1);
        const k = t * (stops.length - 1);
        const i = Math.min(stops.length - 2, Math.floor(k));
        const c = mix(hex(stops[i]), hex(stops[i + 1]), k - i);
        const shade = 1 - 0.18 * Math.abs(y / (h - 1) - 0.5) * 2;
        return [c[0] * shade, c[1] * shade, c[2] * shade, 1];
    });
    drawText(r, font, label, w / 2, h / 2 + 13, 36, [1, 1, 1, 0.95], "center");
    return r.jpeg(92);
}

function rgbaNoise() {
    const size = 128;
    const rnd = random(3);
    return new Raster(size, size).fill(() => [rnd(), rnd(), rnd(), rnd()]).png();
}

function fuzzyNoise() {
    const size = 128;
    const n = tileableNoise(size, 16, 3, 9);
    const rnd = random(4);
    return new Raster(size, size).fill((x, y) => {
        const v = 0.6 * n[y * size + x] + 0.4 * rnd();
        return [v, v, v, 1];
    }).jpeg(85);
}

export const MANUAL_SECTIONS = [
    ["#ff6a2b", "Mode buttons", "Egg, Chicken, Fish, Mushroom and Pizza pick the kind of worn media: Egg is a vinyl record, Chicken a reel-to-reel tape, Fish a digital sampler, Mushroom a VHS tape and Pizza a cassette. Each brings its own sound and its own recorded noise."],
    ["#ff8a3d", "Bake (fire dial)", "How strongly the chosen medium colours your sound. Turn it up for more wear and warmth."],
    ["#ffc83d", "Modulation (grin dial)", "How much the speed wobbles, like a tape or a record that does not turn quite evenly."],
    ["#7fe3ff", "Noise (TV dial)", "How loud the medium's own noise is: crackle, hiss and hum."],
    ["#ff8fb8", "Low Cut (left handle)", "Takes away the bass below the handle, from 30 Hz up to 2.5 kHz."],
    ["#8fd8ff", "High Cut (right handle)", "Takes away the treble above the handle, from 20 kHz down to 300 Hz."],
    ["#b388ff", "Noise Mode (click the bar)", "Before Filter: the noise passes through the two cuts. After Filter: the noise is added after them, untouched."],
];

function manual(fonts) {
    const W = 1200, H = 1010;
    const r = new Raster(W, H);
    fillRoundedRect(r, 10, 10, W - 20, H - 20, 48, [...hex("#fff6ea"), 1]);
    fillRoundedRect(r, 10, 10, W - 20, 118, 48, [...hex("#3d2f3b"), 1]);
    fillRoundedRect(r, 10, 80, W - 20, 48, 0, [...hex("#3d2f3b"), 1]);
    drawText(r, fonts.bold, "How to use TOLP", 60, 88, 50, [...hex("#fff6ea"), 1]);
    drawText(r, fonts.regular, "Click anywhere to close", W - 60, 84, 26, [...hex("#e8b96a"), 1], "right");

    const ink = [...hex("#3d2f3b"), 1];
    const soft = [...hex("#5d4a5a"), 1];
    let y = 170;
    for (const [colour, title, body] of MANUAL_SECTIONS) {
        fillCircle(r, 72, y - 11, 14, [...hex(colour), 1]);
        drawText(r, fonts.bold, title, 100, y, 30, ink);
        y += 36;
        for (const line of wrapText(fonts.regular, body, 24, W - 160)) {
            drawText(r, fonts.regular, line, 100, y, 24, soft);
            y += 31;
        }
        y += 12;
    }
    const tips = "Dials: drag up or right, or use the wheel; hold Meta for fine steps. Cut-off handles: drag or use the wheel; hold Shift for fine steps, Control to move both together, Meta to move them around their centre.";
    fillRoundedRect(r, 50, y - 14, W - 100, H - 30 - y + 4, 24, [...hex("#f3e2cf"), 1]);
    y += 22;
    for (const line of wrapText(fonts.regular, tips, 22, W - 160)) {
        drawText(r, fonts.regular, line, 80, y, 22, soft);
        y += 29;
    }
    return r.png();
}

export async function makeTextures() {
    const fonts = { regular: loadFont("DejaVuSans.ttf"), bold: loadFont("DejaVuSans-Bold.ttf") };
    return {
        "textures/clouds.png": cloudsNoise(),
        "textures/circular.jpg": circularRing(),
        "textures/circularAlpha.png": circularAlpha(),
        "textures/sliderColors.jpg": sliderColors(["#ff9a5a", "#ff7eb6", "#ffb36b"], "NOISE BEFORE FILTER", fonts.bold),
        "textures/sliderColors2.jpg": sliderColors(["#4fc3ff", "#8f7bff", "#49e8d8"], "NOISE AFTER FILTER", fonts.bold),
        "textures/manual.png": manual(fonts),
        "rgbaNoiseMedium.png": rgbaNoise(),
        "fuzzy-noise.jpg": fuzzyNoise(),
    };
}
