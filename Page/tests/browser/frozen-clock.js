// Page time stands still until a test moves it on with window.__testClock.advance (ms):
// injected before the page's own scripts, so that pictures taken at the same
// page time can be compared (the C++ editor look test injects it too).
// After window.__testClock.holdTimers (), timers set with a delay wait for
// page time as well, so that a wait the page measures lasts the same page time
// however slowly the machine runs: they fire within advance () once page time
// has reached them, in the order they fall due. (Held from the start, the
// debounced size measurement of the scene's canvas would never run.)
(() => {
    let now = 0;
    let holding = false;
    let nextTimer = -1; // negative, so never one of the browser's own timer ids
    const timers = new Map();
    const requestFrame = window.requestAnimationFrame.bind(window);
    const setRealTimeout = window.setTimeout.bind(window);
    const clearRealTimeout = window.clearTimeout.bind(window);
    performance.now = () => now;
    Date.now = () => 1700000000000 + now;
    window.requestAnimationFrame = (callback) => requestFrame(() => callback(now));
    window.setTimeout = (callback, delay, ...args) => {
        if (!holding || !(delay > 0) || typeof callback !== "function") return setRealTimeout(callback, delay, ...args);
        const id = nextTimer--;
        timers.set(id, { due: now + delay, callback, args });
        return id;
    };
    window.clearTimeout = (id) => (timers.has(id) ? timers.delete(id) : clearRealTimeout(id));
    window.__testClock = {
        holdTimers: () => {
            holding = true;
        },
        advance: (ms) => {
            now += ms;
            for (;;) {
                let first;
                for (const [id, timer] of timers) if (timer.due <= now && (first === undefined || timer.due < timers.get(first).due)) first = id;
                if (first === undefined) break;
                const { callback, args } = timers.get(first);
                timers.delete(first);
                try {
                    callback(...args);
                } catch (error) {
                    setRealTimeout(() => {
                        throw error;
                    }, 0);
                }
            }
        },
    };
})();
