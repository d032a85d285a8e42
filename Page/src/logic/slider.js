// Rules of the two-handle cut-off slider. Values run from -1 to 1.

export const MIN_GAP = 0.3;
export const WHEEL_VALUE_STEP = 0.0025;
export const SCROLL_DIR = -1;
export const POSITION_START = -1.9;
export const POSITION_SPAN = 3.7;

const HALF_GAP = MIN_GAP / 2;

export const clampRange = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
export const clampUnit = (v) => clampRange(v, -1, 1);

// Values within 0.0001 of an end become exactly that end.
export function snapEnds(v) {
    if (Math.abs(v - 1) <= 1e-4) return 1;
    if (Math.abs(v + 1) <= 1e-4) return -1;
    return v;
}

export const positionFromValue = (s) => POSITION_START + ((s + 1) / 2) * POSITION_SPAN;
export const valueFromPosition = (p) => ((p - POSITION_START) / POSITION_SPAN) * 2 - 1;

export function adjustmentMode({ metaKey = false, ctrlKey = false } = {}) {
    if (metaKey) return "mirror";
    if (ctrlKey) return "coupled";
    return "single";
}

// Single: the moved handle pushes the other one ahead at the minimum gap.
export function applySingle(handle, target, low, high) {
    const t = snapEnds(clampUnit(target));
    if (handle === "low") {
        if (t > high - MIN_GAP) {
            const newHigh = clampUnit(t + MIN_GAP);
            return { low: clampUnit(newHigh - MIN_GAP), high: newHigh };
        }
        return { low: t, high };
    }
    if (t < low + MIN_GAP) {
        const newLow = clampUnit(t - MIN_GAP);
        return { low: newLow, high: clampUnit(newLow + MIN_GAP) };
    }
    return { low, high: t };
}

// Coupled: both handles shift together; the pair stops as a whole at an end.
export function applyCoupled(handle, target, low0, high0) {
    const shift = target - (handle === "low" ? low0 : high0);
    const s = clampRange(shift, Math.max(-1 - low0, -1 - high0), Math.min(1 - low0, 1 - high0));
    return { low: low0 + s, high: high0 + s };
}

// Mirror while dragging: the other handle moves the other way around the
// centre the drag started from.
export function applyMirrorDrag(handle, target, low0, high0) {
    const mid = (low0 + high0) / 2;
    const moved = snapEnds(clampUnit(target));
    const other = snapEnds(clampUnit(2 * mid - target));
    const pair = handle === "low" ? { low: moved, high: other } : { low: other, high: moved };
    if (pair.high - pair.low >= MIN_GAP) return pair;
    const m = clampRange(handle === "low" ? target + HALF_GAP : target - HALF_GAP, -1 + HALF_GAP, 1 - HALF_GAP);
    return { low: m - HALF_GAP, high: m + HALF_GAP };
}

// Mirror with the wheel: moves around the current centre.
export function applyMirrorWheel(handle, step, low, high) {
    const mid = (low + high) / 2;
    if (handle === "low") {
        const newLow = snapEnds(clampRange(low + step, Math.max(-1, 2 * mid - 1), Math.min(1, mid - HALF_GAP)));
        return { low: newLow, high: 2 * mid - newLow };
    }
    const newHigh = snapEnds(clampRange(high + step, Math.max(-1, mid + HALF_GAP, 2 * mid - 1), Math.min(1, 2 * mid + 1)));
    return { low: 2 * mid - newHigh, high: newHigh };
}

// A drag frame: target position from the pointer's travel in device coordinates.
export function dragTargetPosition(startPosition, x0, x, windowSize, shift) {
    const k = ((shift ? 0.75 : 1.5) * windowSize.width) / windowSize.height;
    return startPosition + 2 * clampRange((x - x0) * k, -2, 2);
}

export function applyDrag(mode, handle, target, start) {
    if (mode === "coupled") return applyCoupled(handle, target, start.low, start.high);
    if (mode === "mirror") return applyMirrorDrag(handle, target, start.low, start.high);
    return applySingle(handle, target, start.low, start.high);
}

// The wheel step of one event, or 0. Lines count 16 pixels, pages one window height.
export function wheelStep({ deltaX = 0, deltaY = 0, deltaMode = 0, shiftKey = false }, windowHeight) {
    const scale = deltaMode === 1 ? 16 : deltaMode === 2 ? windowHeight : 1;
    const dx = deltaX * scale;
    const dy = deltaY * scale;
    const delta = Math.abs(dx) >= Math.abs(dy) ? dx : -dy;
    return delta * WHEEL_VALUE_STEP * SCROLL_DIR * (shiftKey ? 0.25 : 1);
}

export function applyWheel(mode, handle, step, current) {
    const target = (handle === "low" ? current.low : current.high) + step;
    if (mode === "coupled") return applyCoupled(handle, target, current.low, current.high);
    if (mode === "mirror") return applyMirrorWheel(handle, step, current.low, current.high);
    return applySingle(handle, target, current.low, current.high);
}
