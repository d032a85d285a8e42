// Dial rules: value <-> angle, drag and wheel.

export const ROTATION_RANGE = [-4.5, 0];
export const ROTATION_SPEED = 25;
export const PRECISE_FACTOR = 0.2;
export const WHEEL_SENSITIVITY = 0.003;

const clampAngle = (a) => Math.min(ROTATION_RANGE[1], Math.max(ROTATION_RANGE[0], a));

export const angleFromValue = (v) => ROTATION_RANGE[0] * v;
export const valueFromAngle = (a) => (a === 0 ? 0 : a / ROTATION_RANGE[0]);
export const precisionFactor = (precise) => (precise ? PRECISE_FACTOR : 1);

// One drag frame: the pointer moved from start to pointer (window pixels).
export function dragAngle(angle, start, pointer, windowSize, precise) {
    const dx = (start.x - pointer.x) / windowSize.width;
    const dy = (start.y - pointer.y) / windowSize.height;
    return clampAngle(angle + (dx - dy) * ROTATION_SPEED * precisionFactor(precise));
}

// deltaY in pixels: lines count 16 pixels.
export function wheelPixels(deltaY, deltaMode) {
    return deltaMode === 1 ? deltaY * 16 : deltaY;
}

export function wheelAngle(angle, deltaY, deltaMode, precise) {
    return clampAngle(angle - wheelPixels(deltaY, deltaMode) * WHEEL_SENSITIVITY * precisionFactor(precise));
}
