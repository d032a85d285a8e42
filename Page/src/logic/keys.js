// Keyboard forwarding and the browser defaults the page blocks.

export function keyCodeOf(event) {
    return event.keyCode ?? event.which ?? 0;
}

export function modifierBits(event) {
    return (event.shiftKey ? 1 : 0) + (event.ctrlKey ? 2 : 0) + (event.altKey ? 4 : 0) + (event.metaKey ? 8 : 0);
}

export function isEditable(target) {
    if (!target) return false;
    if (target.isContentEditable) return true;
    const tag = target.tagName;
    return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT";
}

export function blocksKeyDown(event, platform) {
    if (isEditable(event.target)) return false;
    if (String(platform || "").startsWith("Win") && (event.ctrlKey || event.altKey || event.shiftKey || event.metaKey))
        return true;
    return event.key === "Backspace" || keyCodeOf(event) === 8;
}

// The arguments of one passKeyEvent call, or null for an auto-repeat.
export function keyEventArguments(event, isKeyUp) {
    if (!isKeyUp && event.repeat) return null;
    return [keyCodeOf(event), isKeyUp, modifierBits(event)];
}
