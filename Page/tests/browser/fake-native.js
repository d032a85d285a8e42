// Stands in for the plug-in's side of the web view: injected at document start
// like the native integration's own script. It defines window.__JUCE__ with
// the start-up data, a backend that queues events both ways, the two native
// functions and one relay per parameter (ranges as the plug-in declares them).
(() => {
    const PARAMETERS = {
        mode: { start: 0, end: 4, skew: 1, interval: 1, name: "Mode", label: "", numSteps: 5, parameterIndex: 0, value: 4 },
        bake: { start: 0, end: 100, skew: 1, interval: 0.01, name: "Bake", label: "%", numSteps: 10001, parameterIndex: 1, value: 0 },
        modulation: { start: 0, end: 100, skew: 1, interval: 0.01, name: "Modulation", label: "%", numSteps: 10001, parameterIndex: 2, value: 0 },
        noise: { start: 0, end: 100, skew: 1, interval: 0.01, name: "Noise", label: "%", numSteps: 10001, parameterIndex: 3, value: 0 },
        noiseMode: { start: 0, end: 1, skew: 1, interval: 1, name: "Noise Mode", label: "", numSteps: 2, parameterIndex: 4, value: 0 },
        lowCut: { start: 30, end: 2500, skew: 0.5, interval: 0.01, name: "Low Cut", label: "hz", numSteps: 247001, parameterIndex: 5, value: 30 },
        highCut: { start: 300, end: 20000, skew: 0.19, interval: 0.01, name: "High Cut", label: "hz", numSteps: 1970001, parameterIndex: 6, value: 20000 },
    };
    const log = { calls: [], sliderMessages: [] };
    const listeners = new Map();
    let nextListener = 0;

    const backend = {
        addEventListener(eventId, fn) {
            if (!listeners.has(eventId)) listeners.set(eventId, new Map());
            const id = nextListener++;
            listeners.get(eventId).set(id, fn);
            return [eventId, id];
        },
        removeEventListener([eventId, id]) {
            listeners.get(eventId)?.delete(id);
        },
        emitEvent(eventId, object) {
            window.__JUCE__.postMessage(JSON.stringify({ eventId, payload: object }));
        },
        emitByBackend(eventId, json) {
            const payload = JSON.parse(json);
            for (const fn of [...(listeners.get(eventId)?.values() ?? [])]) fn(payload);
        },
    };

    // Native to page, as the native side does it: asynchronously, as JSON.
    const send = (eventId, object) => setTimeout(() => backend.emitByBackend(eventId, JSON.stringify(object)), 0);

    const sendValue = (id) => send(`__juce__slider${id}`, { eventType: "valueChanged", value: PARAMETERS[id].value });

    function receive(message) {
        const { eventId, payload } = JSON.parse(message);
        if (eventId === "__juce__invoke") {
            log.calls.push({ name: payload.name, params: payload.params, time: performance.now() });
            const result = payload.name === "passKeyEvent" ? { Success: "Key forwarded" } : undefined;
            send("__juce__complete", { promiseId: payload.resultId, result });
            return;
        }
        if (eventId.startsWith("__juce__slider")) {
            const id = eventId.slice("__juce__slider".length);
            const p = PARAMETERS[id];
            log.sliderMessages.push({ id, ...payload });
            if (!p) return;
            if (payload.eventType === "requestInitialUpdate") {
                const { value, ...properties } = p;
                send(eventId, { eventType: "propertiesChanged", ...properties });
                sendValue(id);
            } else if (payload.eventType === "valueChanged") {
                p.value = Math.min(p.end, Math.max(p.start, Number(payload.value)));
                sendValue(id); // the attachment echoes the new value
            }
        }
    }

    window.__JUCE__ = {
        initialisationData: {
            __juce__platform: ["linux"],
            __juce__functions: ["passKeyEvent", "browserReady"],
            __juce__registeredGlobalEventIds: ["repaintReady"],
            __juce__sliders: ["bake", "modulation", "noise", "highCut", "lowCut", "mode", "noiseMode"],
            __juce__toggles: [],
            __juce__comboBoxes: [],
        },
        postMessage: receive,
        backend,
    };

    // What the tests drive and read.
    window.__fakeNative = {
        log,
        parameters: PARAMETERS,
        setParameter(id, value) {
            PARAMETERS[id].value = value;
            sendValue(id);
        },
        valuesSent(id) {
            return log.sliderMessages.filter((m) => m.id === id && m.eventType === "valueChanged").map((m) => m.value);
        },
        calls(name) {
            return log.calls.filter((c) => c.name === name).map((c) => c.params);
        },
    };
})();
