// Page time stands still until a test moves it on with window.__testClock.advance (ms):
// injected before the page's own scripts, so that pictures taken at the same
// page time can be compared (the C++ editor look test injects it too).
(() => {
    let now = 0;
    const requestFrame = window.requestAnimationFrame.bind(window);
    performance.now = () => now;
    Date.now = () => 1700000000000 + now;
    window.requestAnimationFrame = (callback) => requestFrame(() => callback(now));
    window.__testClock = { advance: (ms) => { now += ms; } };
})();
