// Value mappings between the page's controls and the seven parameters.

export const PARAMETER_IDS = ["bake", "modulation", "noise", "lowCut", "highCut", "mode", "noiseMode"];

export const MODE_NAMES = ["Egg", "Chicken", "Fish", "Mushroom", "Pizza"];

// Normalised "mode" values sent by the buttons: halfway between the choice
// positions, so the slider state's snapping lands on the choice index.
export const MODE_BUTTON_VALUES = { egg: 0, chicken: 0.125, fish: 0.375, mushroom: 0.625, pizza: 0.875 };

// Store field -> parameter ID, for the controls bound one to one.
export const FIELD_PARAMETERS = {
    FireDial: "bake",
    GrinDial: "modulation",
    TvDial: "noise",
    SliderLow: "lowCut",
    SliderHigh: "highCut",
    SlidingInner: "noiseMode",
};

export const handleToNormalised = (s) => s / 2 + 0.5;
export const normalisedToHandle = (n) => (n - 0.5) * 2;

// The button whose range holds a normalised "mode" value.
export function modeFromNormalised(n) {
    if (n < 0.125) return "Egg";
    if (n < 0.375) return "Chicken";
    if (n < 0.625) return "Fish";
    if (n < 0.875) return "Mushroom";
    return "Pizza";
}

export function buttonFlags(selectedName) {
    const flags = {};
    for (const name of MODE_NAMES) flags[name.toLowerCase()] = name.toLowerCase() === selectedName ? 1 : 0;
    return flags;
}

// What a store write sends to the host: { parameter, normalised } or null for
// a field that is not bound. Button fields are "buttons.<Name>".
export function normalisedForField(field, value) {
    if (field.startsWith("buttons.")) {
        const name = field.slice("buttons.".length).toLowerCase();
        if (!(name in MODE_BUTTON_VALUES)) return null;
        return { parameter: "mode", normalised: MODE_BUTTON_VALUES[name] };
    }
    const parameter = FIELD_PARAMETERS[field];
    if (parameter === undefined) return null;
    if (field === "SliderLow" || field === "SliderHigh") return { parameter, normalised: handleToNormalised(value) };
    return { parameter, normalised: value };
}

// How a host value (normalised) updates the page: store fields and scene values.
export function pageUpdateForParameter(parameter, n) {
    switch (parameter) {
        case "bake": return { fields: { FireDial: n }, scene: { fire: n } };
        case "modulation": return { fields: { GrinDial: n }, scene: { flower: n } };
        case "noise": return { fields: { TvDial: n }, scene: { tv: n } };
        case "lowCut": return { fields: { SliderLow: normalisedToHandle(n) }, scene: {} };
        case "highCut": return { fields: { SliderHigh: normalisedToHandle(n) }, scene: {} };
        case "noiseMode": return { fields: { SlidingInner: n }, scene: {} };
        case "mode": {
            const mode = modeFromNormalised(n);
            return { fields: { buttons: buttonFlags(mode.toLowerCase()) }, scene: { mode } };
        }
        default: return null;
    }
}
