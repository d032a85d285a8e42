// Pointer and keyboard state shared by the controls.
import { sceneStore, manualShownAtom } from "./store.js";

export const pointer = {
    clicked: false,
    hovered: new Set(),
    windowX: 0,
    windowY: 0,
    sceneX: 0,
    sceneY: 1.65,
    lastMove: 0,
    precise: false,
    shift: false,
    // Controls under the pointer that take the wheel (the canvas then blocks its default).
    wheelTargets: new Set(),
};

// Called when the pointer leaves the window in any of its ways.
const leaveListeners = new Set();
export const onPointerLeftWindow = (fn) => {
    leaveListeners.add(fn);
    return () => leaveListeners.delete(fn);
};
export const pointerLeftWindow = () => leaveListeners.forEach((fn) => fn());

export function installPointerTracking() {
    // The press that hides the manual is the manual's: none of its events
    // (down, up, click) reach a control.
    let swallowing = false;
    let swallowClick = false;
    const down = (e) => {
        pointer.clicked = true;
        pointer.windowX = e.clientX;
        pointer.windowY = e.clientY;
        swallowing = sceneStore.get(manualShownAtom);
        if (!swallowing) return;
        sceneStore.set(manualShownAtom, false);
        e.stopImmediatePropagation();
    };
    const up = (e) => {
        pointer.clicked = false;
        if (!swallowing) return;
        swallowing = false;
        e.stopImmediatePropagation();
        // The click follows the pointer up within the same input event.
        swallowClick = true;
        setTimeout(() => (swallowClick = false), 0);
    };
    const click = (e) => {
        if (!swallowClick) return;
        swallowClick = false;
        e.stopImmediatePropagation();
    };
    const move = (e) => {
        pointer.windowX = e.clientX;
        pointer.windowY = e.clientY;
        pointer.lastMove = performance.now();
        pointer.shift = e.shiftKey;
        if (e.clientY <= 0) pointerLeftWindow();
    };
    const mouseOut = (e) => {
        if (!e.relatedTarget) pointerLeftWindow();
    };
    const visibility = () => {
        if (document.hidden) pointerLeftWindow();
    };
    const keyDown = (e) => {
        if (e.metaKey) pointer.precise = true;
        pointer.shift = e.shiftKey;
    };
    const keyUp = (e) => {
        if (!e.metaKey) pointer.precise = false;
        pointer.shift = e.shiftKey;
    };
    return listen([
        [window, "pointerdown", down, true],
        [window, "pointerup", up, true],
        [window, "click", click, true],
        [window, "pointermove", move, true],
        [document, "mouseleave", pointerLeftWindow],
        [window, "mouseout", mouseOut],
        [window, "blur", pointerLeftWindow],
        [document, "visibilitychange", visibility],
        [window, "keydown", keyDown],
        [window, "keyup", keyUp],
    ]);
}

// Adds [target, type, handler, options] listeners; returns what removes them again.
export function listen(listeners) {
    for (const [target, type, handler, options] of listeners) target.addEventListener(type, handler, options);
    return () => {
        for (const [target, type, handler, options] of listeners) target.removeEventListener(type, handler, options);
    };
}

// A last pointer position near the top edge with no movement for 120 ms also counts as leaving.
export function checkIdleAtTopEdge(now) {
    if (pointer.windowY <= 8 && pointer.lastMove > 0 && now - pointer.lastMove >= 120) pointerLeftWindow();
}
