// Per-frame scene rules that do not need a renderer.

export const GRADIENTS = {
    Egg: ["#7f4eff", "#9f79ff", "#be66f8", "#ff59de", "#ffffff"],
    Chicken: ["#ff84e6", "#ffa6c6", "#ffb584", "#ffb100", "#ffffff"],
    Fish: ["#ff6f00", "#ffb45e", "#cdff0d", "#60ff52", "#ffffff"],
    Mushroom: ["#00df1b", "#00df1b", "#00df1b", "#abf900", "#ffcf00"],
    Pizza: ["#0097ff", "#0097ff", "#70caff", "#49ffff", "#ffffff"],
};

export const GRADIENT_RATE = 0.07;

// The switch cross-fade and the manual's visibility move this share per frame.
export const FADE_RATE = 1 - Math.exp(-0.05);

export const BUTTON_GLOW = { Egg: "red", Chicken: "yellow", Fish: "white", Mushroom: "cyan", Pizza: "cyan" };
export const BUTTON_GLOW_INTENSITY = 20;

export function hexToRgb(hex) {
    const v = parseInt(hex.slice(1), 16);
    return [((v >> 16) & 255) / 255, ((v >> 8) & 255) / 255, (v & 255) / 255];
}

// Moves each displayed colour (arrays of [r, g, b]) towards the mode's table, in place.
export function stepGradient(colours, mode, rate = GRADIENT_RATE) {
    const target = GRADIENTS[mode].map(hexToRgb);
    for (let i = 0; i < colours.length; ++i)
        for (let c = 0; c < 3; ++c) colours[i][c] += (target[i][c] - colours[i][c]) * rate;
    return colours;
}

export const approach = (value, target, rate) => value + (target - value) * rate;

// One frame of a mode button's scale and forward offset.
export function stepButton(state, { pressed, hovered, selected }) {
    let { scale, z } = state;
    if (pressed) {
        scale = approach(scale, 0.7, 0.2);
        z = approach(z, 0.05, 0.2);
    }
    let target;
    if (hovered && !pressed) target = [1.0, 0.05];
    else if (selected) target = [1.0, 0.03];
    else target = [0.8, 0];
    return { scale: approach(scale, target[0], 0.2), z: approach(z, target[1], 0.2) };
}

export function cursorFor(clicked, hovered) {
    if (clicked) return "grabbing";
    if (hovered) return "pointer";
    return "default";
}

export function plantShape(flower) {
    const n = 0.75 + 0.4 * flower;
    return { scaleY: 0.25 + 0.6 * n, y: -1 - (0.5 - 0.5 * n), glow: n };
}

export function wrapCloud(x) {
    return x < -5 ? 5 - 2 * (x + 5) : x;
}

// Target size of a slider handle.
export function handleScaleTarget(dragged, hovered) {
    if (dragged) return 1.25;
    if (hovered) return 1.5;
    return 1;
}
