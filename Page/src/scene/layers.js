// Which layer each part of the scene is drawn in (see LayeredRenderer.jsx).
// Everything stays on layer 0, the still parts, unless marked here.

// Parts that move or change by themselves in every frame: drawn anew each frame.
export const ANIMATED_LAYER = 1;
// Parts that only catch the pointer and are never drawn.
export const POINTER_LAYER = 2;

// Marks an object and everything below it as animated. With smoothEdges its
// outline is smoothed in every frame, which a backdrop without edges does not need.
export function markAnimated(object, { smoothEdges = true } = {}) {
    object.traverse((o) => o.layers.set(ANIMATED_LAYER));
    object.userData.animatedPart = { smoothEdges };
    return object;
}

export function markPointerOnly(object) {
    object.layers.set(POINTER_LAYER);
    return object;
}
