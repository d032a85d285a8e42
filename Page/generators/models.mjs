// The page's seven glTF models, built from three.js geometry.
// World units: the camera sees about x -3.8..3.8, y -1.5..4.8 at z = 0.
import * as THREE from "three";
import { group, mat, mergeByMaterial, mesh, rotationTrack, vectorTrack, verticalGradient, writeGlb } from "./lib/glb.mjs";
import { random } from "./lib/image.mjs";
import { LAYOUT as PAGE_LAYOUT } from "../src/scene/layout.js";

const PI = Math.PI;

function roundedRectShape(w, h, r) {
    const s = new THREE.Shape();
    const x = -w / 2;
    const y = -h / 2;
    s.moveTo(x + r, y);
    s.lineTo(x + w - r, y);
    s.quadraticCurveTo(x + w, y, x + w, y + r);
    s.lineTo(x + w, y + h - r);
    s.quadraticCurveTo(x + w, y + h, x + w - r, y + h);
    s.lineTo(x + r, y + h);
    s.quadraticCurveTo(x, y + h, x, y + h - r);
    s.lineTo(x, y + r);
    s.quadraticCurveTo(x, y, x + r, y);
    return s;
}

const extrude = (shape, depth, bevel = 0.02, curveSegments = 10) =>
    new THREE.ExtrudeGeometry(shape, {
        depth,
        bevelEnabled: bevel > 0,
        bevelThickness: bevel,
        bevelSize: bevel,
        bevelSegments: 3,
        curveSegments,
    });

// ---------------------------------------------------------------- owl
async function owl() {
    const feather = mat("OwlFeather", "#9a6b4f", { roughness: 0.85 });
    const featherDark = mat("OwlFeatherDark", "#6e4a3a", { roughness: 0.85 });
    const belly = mat("OwlBelly", "#f2dcc0", { roughness: 0.9 });
    const eyeWhite = mat("OwlEyeWhite", "#fffaf0", { roughness: 0.3 });
    const pupil = mat("OwlPupil", "#1d1420", { roughness: 0.2 });
    const beakMat = mat("OwlBeak", "#ffb347", { roughness: 0.5 });
    const hatMat = mat("OwlHat", "#5b3f8c", { roughness: 0.6 });
    const starMat = mat("OwlStar", "#ffd75e", { roughness: 0.4, emissive: [0.4, 0.3, 0.05] });

    const bodyGeo = new THREE.SphereGeometry(0.62, 28, 18);
    const body = mesh("OwlBody", bodyGeo, feather, { p: [0, 0.62, 0], s: [1, 1.08, 0.9] });
    const bellyPatch = mesh("OwlBellyPatch", new THREE.SphereGeometry(0.47, 24, 16), belly, { p: [0, 0.55, 0.22], s: [1, 1.1, 0.75] });
    const footL = mesh("OwlFootL", new THREE.SphereGeometry(0.1, 12, 8), beakMat, { p: [-0.2, 0.04, 0.35], s: [1.4, 0.5, 1.2] });
    const footR = mesh("OwlFootR", new THREE.SphereGeometry(0.1, 12, 8), beakMat, { p: [0.2, 0.04, 0.35], s: [1.4, 0.5, 1.2] });

    const wingGeo = new THREE.SphereGeometry(0.3, 20, 14);
    const wingL = group("WingL", [mesh("WingLMesh", wingGeo, featherDark, { p: [0, -0.3, 0], s: [0.55, 1.25, 0.8] })], { p: [-0.56, 0.95, 0], r: [0, 0, -0.15] });
    const wingR = group("WingR", [mesh("WingRMesh", wingGeo, featherDark, { p: [0, -0.3, 0], s: [0.55, 1.25, 0.8] })], { p: [0.56, 0.95, 0], r: [0, 0, 0.15] });

    const eye = (side) => {
        const x = side * 0.2;
        const lid = group(side < 0 ? "LidL" : "LidR", [
            mesh(side < 0 ? "LidLMesh" : "LidRMesh", new THREE.SphereGeometry(0.175, 24, 12, 0, 2 * PI, 0, PI / 2), featherDark, { r: [-0.9, 0, 0] }),
        ], { p: [x, 0.08, 0.37] });
        return [
            mesh(side < 0 ? "EyeL" : "EyeR", new THREE.SphereGeometry(0.17, 24, 16), eyeWhite, { p: [x, 0.08, 0.36], s: [1, 1, 0.6] }),
            group(side < 0 ? "PupilL" : "PupilR", [mesh(side < 0 ? "PupilLMesh" : "PupilRMesh", new THREE.SphereGeometry(0.08, 16, 12), pupil, { s: [1, 1, 0.5] })], { p: [x, 0.08, 0.46] }),
            lid,
        ];
    };
    const earGeo = new THREE.ConeGeometry(0.11, 0.3, 12);
    const earL = group("EarL", [mesh("EarLMesh", earGeo, featherDark, { p: [0, 0.15, 0] })], { p: [-0.3, 0.3, 0], r: [0, 0, 0.35] });
    const earR = group("EarR", [mesh("EarRMesh", earGeo, featherDark, { p: [0, 0.15, 0] })], { p: [0.3, 0.3, 0], r: [0, 0, -0.35] });
    const beak = group("Beak", [mesh("BeakMesh", new THREE.ConeGeometry(0.07, 0.18, 10), beakMat, { r: [PI, 0, 0], s: [1, 1, 0.7] })], { p: [0, -0.06, 0.47] });

    const brim = mesh("HatBrim", new THREE.CylinderGeometry(0.34, 0.34, 0.04, 32), hatMat);
    const cone = mesh("HatCone", new THREE.ConeGeometry(0.22, 0.5, 24), hatMat, { p: [0, 0.27, 0], r: [0, 0, -0.12] });
    const star = mesh("HatStar", new THREE.OctahedronGeometry(0.06), starMat, { p: [0.06, 0.3, 0.2] });
    const hat = group("Hat", [brim, cone, star], { p: [0, 0.4, -0.02], r: [-0.12, 0, 0.08] });

    const headShape = mesh("OwlHead", new THREE.SphereGeometry(0.46, 28, 18), feather, { s: [1.1, 0.92, 0.95] });
    const face = mesh("OwlFace", new THREE.SphereGeometry(0.36, 28, 20), belly, { p: [0, 0.02, 0.17], s: [1.15, 0.85, 0.7] });
    const head = group("Head", [headShape, face, ...eye(-1), ...eye(1), earL, earR, beak, hat], { p: [0, 0.52, 0] });
    const spine = group("Spine", [head], { p: [0, 0.78, 0] });

    const root = group("Owl", [body, bellyPatch, footL, footR, wingL, wingR, spine], { p: [0, 0, 0] });
    const t = [0, 0.75, 1.5, 2.25, 3];
    const anim = {
        name: "owlAnim",
        channels: [
            vectorTrack("Owl", "scale", t, [[1, 1, 1], [1.02, 0.975, 1.02], [1, 1, 1], [1.02, 0.975, 1.02], [1, 1, 1]]),
            rotationTrack("Head", t, "z", [0, 0.06, 0, -0.06, 0]),
            rotationTrack("WingLMesh", t, "z", [0, -0.08, 0, -0.08, 0]),
            rotationTrack("WingRMesh", t, "z", [0, 0.08, 0, 0.08, 0]),
        ],
    };
    return writeGlb(root, [anim]);
}

// ---------------------------------------------------------------- frame
function dial(name, x, y, iconParts, colors) {
    const base = mesh(`${name}Base`, new THREE.CylinderGeometry(0.44, 0.48, 0.12, 48), colors.base, { r: [PI / 2, 0, 0] });
    const ringGeo = new THREE.TorusGeometry(0.38, 0.05, 10, 56);
    const ring = mesh(`${name}RingMesh`, ringGeo, colors.ring);
    const pointer = group(`${name}Pointer`, [
        mesh(`${name}PointerMesh`, new THREE.SphereGeometry(0.055, 16, 12), colors.pointer),
    ], { p: [0, 0.38, 0.05] });
    const ringGroup = group(`${name}Ring`, [ring, pointer], { p: [0, 0, 0.08] });
    const display = group(`${name}Display`, [
        mesh(`${name}DisplayGlass`, new THREE.CylinderGeometry(0.27, 0.27, 0.04, 40), colors.display, { r: [PI / 2, 0, 0] }),
        ...iconParts,
    ], { p: [0, 0, 0.09] });
    return group(name, [base, ringGroup, display], { p: [x, y, 0.42] });
}

function fireIcon(m) {
    const flame = new THREE.LatheGeometry(
        [...Array(12).keys()].map((i) => {
            const t = i / 11;
            return new THREE.Vector2(Math.sin(t * PI) * 0.1 * (1 - t * 0.4) + 0.001, t * 0.3);
        }),
        24
    );
    return [
        mesh("FireIconOuter", flame, m.fire, { p: [0, -0.14, 0.04] }),
        mesh("FireIconInner", flame, m.fireCore, { p: [0, -0.13, 0.08], s: 0.55 }),
    ];
}

function grinIcon(m) {
    const smile = new THREE.TorusGeometry(0.1, 0.02, 8, 24, PI);
    return [
        mesh("GrinEyeL", new THREE.SphereGeometry(0.03, 10, 8), m.icon, { p: [-0.07, 0.06, 0.04] }),
        mesh("GrinEyeR", new THREE.SphereGeometry(0.03, 10, 8), m.icon, { p: [0.07, 0.06, 0.04] }),
        mesh("GrinMouth", smile, m.icon, { p: [0, 0.0, 0.04], r: [0, 0, PI] }),
    ];
}

function tvIcon(m) {
    return [
        mesh("TvBox", new THREE.BoxGeometry(0.26, 0.19, 0.04), m.icon, { p: [0, -0.02, 0.04] }),
        mesh("TvScreen", new THREE.BoxGeometry(0.2, 0.13, 0.02), m.tvScreen, { p: [0, -0.02, 0.065] }),
        mesh("TvAntennaL", new THREE.CylinderGeometry(0.008, 0.008, 0.12), m.icon, { p: [-0.04, 0.12, 0.04], r: [0, 0, 0.5] }),
        mesh("TvAntennaR", new THREE.CylinderGeometry(0.008, 0.008, 0.12), m.icon, { p: [0.04, 0.12, 0.04], r: [0, 0, -0.5] }),
    ];
}

function modeButton(name, x, y, icon, baseMat) {
    const base = mesh(`${name}Base`, new THREE.CylinderGeometry(0.22, 0.24, 0.1, 40), baseMat, { r: [PI / 2, 0, 0] });
    const glow = mesh(`${name}Glow`, new THREE.TorusGeometry(0.235, 0.022, 10, 48), mat(`${name}GlowMat`, "#4a3a48", { roughness: 0.4 }), { p: [0, 0, 0.045] });
    return group(name, [base, glow, mergeByMaterial(group(`${name}Icon`, icon, { p: [0, 0, 0.06] }))], { p: [x, y, 0.42] });
}

function buttonIcons() {
    const white = mat("IconEggWhite", "#fff8ec", { roughness: 0.4 });
    const yolk = mat("IconYolk", "#ffb000", { roughness: 0.4 });
    const chickenMat = mat("IconChicken", "#ffe070", { roughness: 0.6 });
    const comb = mat("IconComb", "#ff4d4d", { roughness: 0.6 });
    const fishMat = mat("IconFish", "#56c7ff", { roughness: 0.4 });
    const capMat = mat("IconCap", "#ff4f5e", { roughness: 0.5 });
    const stemMat = mat("IconStem", "#fff1dc", { roughness: 0.7 });
    const doughMat = mat("IconDough", "#f4b860", { roughness: 0.7 });
    const sauceMat = mat("IconSauce", "#e0442b", { roughness: 0.6 });
    const dark = mat("IconDark", "#2a1f2d", { roughness: 0.4 });
    const dots = mat("IconDots", "#ffffff", { roughness: 0.5 });

    const eggGeo = new THREE.LatheGeometry(
        [...Array(16).keys()].map((i) => {
            const t = i / 15;
            const a = t * PI;
            return new THREE.Vector2(Math.sin(a) * 0.11 * (1 - 0.25 * t) + 0.0005, -Math.cos(a) * 0.14);
        }),
        24
    );
    const egg = [mesh("EggShell", eggGeo, white, { s: [1, 1, 0.5] }), mesh("EggYolk", new THREE.SphereGeometry(0.045, 12, 10), yolk, { p: [0, -0.02, 0.05], s: [1, 1, 0.4] })];
    const chicken = [
        mesh("ChickenHead", new THREE.SphereGeometry(0.12, 20, 16), chickenMat, { s: [1, 1, 0.6] }),
        mesh("ChickenComb", new THREE.SphereGeometry(0.05, 12, 10), comb, { p: [0, 0.13, 0], s: [1.4, 1, 0.5] }),
        mesh("ChickenBeak", new THREE.ConeGeometry(0.035, 0.08, 8), yolk, { p: [0.12, -0.01, 0.02], r: [0, 0, -PI / 2] }),
        mesh("ChickenEye", new THREE.SphereGeometry(0.02, 8, 6), dark, { p: [0.05, 0.04, 0.07] }),
    ];
    const fish = [
        mesh("FishBody", new THREE.SphereGeometry(0.11, 20, 14), fishMat, { s: [1.3, 0.75, 0.4] }),
        mesh("FishTail", new THREE.ConeGeometry(0.07, 0.1, 3), fishMat, { p: [-0.17, 0, 0], r: [0, 0, PI / 2], s: [1, 1, 0.4] }),
        mesh("FishEye", new THREE.SphereGeometry(0.018, 8, 6), dark, { p: [0.07, 0.02, 0.045] }),
    ];
    const mushroom = [
        mesh("MushroomCap", new THREE.SphereGeometry(0.14, 20, 12, 0, 2 * PI, 0, PI / 2), capMat, { p: [0, -0.01, 0], s: [1, 0.85, 0.5] }),
        mesh("MushroomStem", new THREE.CylinderGeometry(0.045, 0.055, 0.1, 12), stemMat, { p: [0, -0.07, 0] }),
        mesh("MushroomDot1", new THREE.SphereGeometry(0.022, 8, 6), dots, { p: [-0.05, 0.06, 0.05] }),
        mesh("MushroomDot2", new THREE.SphereGeometry(0.018, 8, 6), dots, { p: [0.05, 0.04, 0.055] }),
    ];
    const slice = new THREE.Shape();
    slice.moveTo(0, -0.13);
    slice.lineTo(-0.12, 0.1);
    slice.quadraticCurveTo(0, 0.16, 0.12, 0.1);
    slice.lineTo(0, -0.13);
    const pizza = [
        mesh("PizzaSlice", extrude(slice, 0.03, 0.01), doughMat),
        mesh("PizzaSauce", new THREE.ShapeGeometry(slice), sauceMat, { p: [0, -0.01, 0.045], s: 0.8 }),
        mesh("PizzaPepperoni1", new THREE.CylinderGeometry(0.025, 0.025, 0.01, 12), comb, { p: [-0.03, 0.05, 0.05], r: [PI / 2, 0, 0] }),
        mesh("PizzaPepperoni2", new THREE.CylinderGeometry(0.02, 0.02, 0.01, 12), comb, { p: [0.03, 0.0, 0.05], r: [PI / 2, 0, 0] }),
    ];
    return { egg, chicken, fish, mushroom, pizza };
}

export const LAYOUT = {
    manual: PAGE_LAYOUT.manual,
    dials: { FireDial: [-2.9, 0.0], GrinDial: [-1.85, 0.0], TvDial: [-0.8, 0.0] },
    slider: [-0.6, -0.98],
};

async function frame() {
    const plum = mat("FramePlum", "#3d2f3b", { roughness: 0.75 });
    const plumLight = mat("FramePlumLight", "#574556", { roughness: 0.7 });
    const gold = mat("FrameGold", "#e8b96a", { roughness: 0.35, metalness: 0.6 });
    const stone = mat("Steps", "#d8c8b8", { roughness: 0.9 });
    const stoneDark = mat("StepsDark", "#b9a596", { roughness: 0.9 });
    const mountainMat = mat("Mountains", "#ffffff", { roughness: 1, vertexColors: true });
    const snow = mat("Snow", "#fff6fb", { roughness: 0.8 });
    const backgroundMat = mat("Background", "#ffb584", { roughness: 1 });

    const background = mesh("Background", new THREE.PlaneGeometry(18, 11), backgroundMat, { p: [0, 1.65, -14] });

    // Mountains: faceted cones in two rows, tinted from their foot to their peak.
    const rnd = random(7);
    const mountains = [];
    const peaks = [[-5.6, 2.1, -10], [-3.9, 2.9, -10.5], [-1.8, 2.4, -10], [0.6, 3.2, -11], [2.8, 2.5, -10], [4.7, 3.0, -10.5], [6.4, 2.2, -10]];
    peaks.forEach(([x, h, z], i) => {
        const r = 1.4 + rnd() * 0.6;
        const geo = verticalGradient(new THREE.ConeGeometry(r, h, 7, 1).toNonIndexed(), "#6e5a9a", "#c9b3ec");
        geo.computeVertexNormals();
        mountains.push(mesh(`Mountain${i + 1}`, geo, mountainMat, { p: [x, 0.35 + h / 2, z], r: [0, rnd() * PI, 0] }));
        if (h > 2.6) mountains.push(mesh(`MountainSnow${i + 1}`, new THREE.ConeGeometry(r * 0.27, h * 0.27, 7, 1), snow, { p: [x, 0.35 + h - h * 0.135 + 0.01, z] }));
    });
    const hills = [];
    // A meadow across the whole width, so wide windows show land beside the frame.
    const ground = verticalGradient(new THREE.PlaneGeometry(26, 2.6, 1, 4), "#5f9a62", "#9fd08f");
    hills.push(mesh("Meadow", ground, mountainMat, { p: [0, -0.95, -6.5] }));
    [[-4.2, 1.0], [-1.6, 0.8], [1.5, 0.9], [4.0, 1.1]].forEach(([x, h], i) => {
        const geo = verticalGradient(new THREE.SphereGeometry(1.6, 16, 10, 0, 2 * PI, 0, PI / 2), "#7fae7a", "#a8d49a");
        hills.push(mesh(`Hill${i + 1}`, geo, mountainMat, { p: [x, 0.3, -6], s: [1.3, h / 1.6, 0.6] }));
    });

    // Steps under the owl.
    const steps = group("Steps", [
        mesh("Step1", new THREE.BoxGeometry(2.3, 0.18, 1.2), stoneDark, { p: [0, 0.64, -0.9] }),
        mesh("Step2", new THREE.BoxGeometry(1.7, 0.18, 1.0), stone, { p: [0, 0.82, -1.0] }),
        mesh("Step3", new THREE.BoxGeometry(1.1, 0.18, 0.8), stoneDark, { p: [0, 1.0, -1.1] }),
    ]);

    // Frame around the picture and the console across its bottom.
    // Sized to the window at its usual aspect ratio of 1.21; wider windows show the backdrop beside it.
    const outer = roundedRectShape(7.56, 6.22, 0.2);
    outer.holes.push(roundedRectShape(7.12, 5.82, 0.35));
    const border = mesh("FrameBorder", extrude(outer, 0.12, 0.03), plum, { p: [0, 1.65, 0.6] });
    const console_ = mesh("Console", extrude(roundedRectShape(7.3, 2.12, 0.3), 0.3, 0.05), plumLight, { p: [0, -0.34, 0.0] });
    const trim = mesh("ConsoleTrim", new THREE.BoxGeometry(7.12, 0.05, 0.05), gold, { p: [0, 0.71, 0.36] });
    const corners = group("Corners", [
        [-3.58, 4.57], [3.58, 4.57], [-3.58, -1.27], [3.58, -1.27],
    ].map(([x, y], i) => mesh(`Corner${i + 1}`, new THREE.OctahedronGeometry(0.13), gold, { p: [x, y, 0.8], r: [0, 0, PI / 4], s: [1, 1, 0.5] })));

    // Dials.
    const m = {
        base: mat("DialBase", "#2b2130", { roughness: 0.5 }),
        ring: mat("DialRing", "#f1d7a8", { roughness: 0.4, metalness: 0.3 }),
        pointer: mat("DialPointer", "#fffdf5", { roughness: 0.3 }),
        display: mat("DialDisplay", "#1b1322", { roughness: 0.15 }),
        fire: mat("IconFire", "#ff6a2b", { roughness: 0.5, emissive: [0.5, 0.15, 0.02] }),
        fireCore: mat("IconFireCore", "#ffd34d", { roughness: 0.5, emissive: [0.5, 0.4, 0.05] }),
        icon: mat("DialIcon", "#ffe6f7", { roughness: 0.5 }),
        tvScreen: mat("IconTvScreen", "#7fe3ff", { roughness: 0.2, emissive: [0.1, 0.3, 0.35] }),
    };
    const dials = Object.entries(LAYOUT.dials).map(([name, [x, y]]) =>
        dial(name, x, y, name === "FireDial" ? fireIcon(m) : name === "GrinDial" ? grinIcon(m) : tvIcon(m), m)
    );

    // Mode buttons on an arc above the manual button.
    const icons = buttonIcons();
    const buttonBase = mat("ButtonBase", "#2b2130", { roughness: 0.5 });
    const names = ["Egg", "Chicken", "Fish", "Mushroom", "Pizza"];
    const [mx, my] = LAYOUT.manual;
    const buttons = names.map((name, i) => {
        const a = ((170 - i * 40) * PI) / 180;
        return modeButton(name, mx + 0.88 * Math.cos(a), my + 0.88 * Math.sin(a), icons[name.toLowerCase()], buttonBase);
    });

    // Slider handles (the bar itself is slidingBar.glb).
    const handleMat = mat("HandleBody", "#fff1e0", { roughness: 0.35 });
    const handleCap = mat("HandleCap", "#ff8fb8", { roughness: 0.4 });
    const handleGeo = new THREE.CapsuleGeometry(0.1, 0.2, 6, 16);
    const handle = (name, capMat) =>
        group(name, [
            mesh(`${name}Body`, handleGeo, handleMat),
            mesh(`${name}Cap`, new THREE.SphereGeometry(0.06, 12, 10), capMat, { p: [0, 0, 0.075] }),
        ], { p: [0, 0, 0.1] });
    const sliderHandles = group("SliderHandles", [handle("SliderLowHandle", handleCap), handle("SliderHighHandle", mat("HandleCap2", "#8fd8ff", { roughness: 0.4 }))], {
        p: [LAYOUT.slider[0], LAYOUT.slider[1], 0.42],
    });

    const root = group("FrameRoot", [
        background,
        mergeByMaterial(group("MountainsGroup", mountains)),
        mergeByMaterial(group("Hills", hills)),
        mergeByMaterial(steps),
        border,
        console_,
        trim,
        mergeByMaterial(corners),
        group("Dials", dials),
        group("Buttons", buttons),
        sliderHandles,
    ]);
    return writeGlb(root);
}

// ---------------------------------------------------------------- flowers
async function flowers() {
    const rnd = random(11);
    const stem = mat("Stem", "#3f8f4f", { roughness: 0.8 });
    const leaf = mat("Leaf", "#5fbf5a", { roughness: 0.7 });
    const leafDark = mat("LeafDark", "#3e9a58", { roughness: 0.7 });
    const petalColours = ["#ff7eb6", "#ffd166", "#b388ff", "#ff9f6b", "#7ee8fa", "#ff6f91", "#ffe27a", "#c5a3ff"];
    const centre = mat("FlowerCentre", "#fff3b0", { roughness: 0.5, emissive: [0.6, 0.5, 0.2] });
    const plants = [];
    const anims = [];
    // Eight plants, four on each side, bases at local y 1.5 (behind the console).
    const spots = [[-3.4, 2.3], [-2.85, 2.9], [-2.25, 2.0], [-1.75, 2.6], [1.8, 2.5], [2.3, 2.1], [2.9, 2.85], [3.4, 2.25]];
    spots.forEach(([x, h], i) => {
        const name = `Plant${i + 1}`;
        const petal = mat(`Petal${i + 1}`, petalColours[i], { roughness: 0.5, emissive: [0, 0, 0] });
        const body = [mesh(`${name}Stem`, new THREE.CylinderGeometry(0.025, 0.04, h, 8), stem, { p: [0, h / 2, 0] })];
        const leaves = 3 + Math.floor(rnd() * 2);
        for (let k = 0; k < leaves; ++k) {
            const y = 0.3 + (k / leaves) * (h - 0.6);
            const side = k % 2 ? 1 : -1;
            body.push(mesh(`${name}Leaf${k + 1}`, new THREE.SphereGeometry(0.16, 12, 8), k % 2 ? leaf : leafDark, {
                p: [side * 0.15, y, 0],
                r: [0, 0, side * 0.9],
                s: [1.5, 0.45, 0.3],
            }));
        }
        const head = group(`${name}Head`, [], { p: [0, h, 0] });
        const petals = 6;
        for (let k = 0; k < petals; ++k) {
            const a = (k / petals) * 2 * PI;
            head.add(mesh(`${name}Petal${k + 1}`, new THREE.SphereGeometry(0.09, 10, 6), petal, {
                p: [Math.cos(a) * 0.12, Math.sin(a) * 0.12, 0],
                r: [0, 0, a],
                s: [1.4, 0.75, 0.35],
            }));
        }
        head.add(mesh(`${name}Centre`, new THREE.SphereGeometry(0.075, 12, 10), centre, { p: [0, 0, 0.03], s: [1, 1, 0.6] }));
        const plant = group(name, [mergeByMaterial(group(`${name}Body`, body)), mergeByMaterial(head)], { p: [x, 1.5, -0.6 - (i % 2) * 0.3] });
        plants.push(plant);
        const period = 2.5 + rnd() * 1.5;
        const amp = 0.05 + rnd() * 0.04;
        const times = [0, period / 4, period / 2, (3 * period) / 4, period];
        anims.push({
            name: `${name}Sway`,
            channels: [
                rotationTrack(name, times, "z", [0, amp, 0, -amp, 0]),
                rotationTrack(`${name}Head`, times, "z", [0, 0.3, 0.6, 0.9, 1.2].map((v) => v * 0.5)),
            ],
        });
    });
    // Bushes at the plants' feet.
    const bushes = [];
    [[-3.0, 1.7], [-2.0, 1.6], [2.1, 1.65], [3.1, 1.7]].forEach(([x, y], i) => {
        bushes.push(mesh(`Bush${i + 1}`, new THREE.IcosahedronGeometry(0.42, 1), i % 2 ? leaf : leafDark, { p: [x, y, -0.3], s: [1.3, 0.8, 0.8] }));
    });
    return writeGlb(group("Flowers", [...plants, mergeByMaterial(group("Bushes", bushes))]), anims);
}

// ---------------------------------------------------------------- clouds
async function clouds() {
    const rnd = random(5);
    const white = mat("Cloud", "#ffffff", { roughness: 1 });
    const meshes = [];
    for (let i = 0; i < 7; ++i) {
        const puffs = [];
        const n = 3 + (i % 3);
        for (let k = 0; k < n; ++k) {
            const g = new THREE.SphereGeometry(0.28 + rnd() * 0.16, 14, 10);
            g.translate(k * 0.32 - (n - 1) * 0.16, (k % 2) * 0.08 + rnd() * 0.06, rnd() * 0.1);
            puffs.push(g);
        }
        const base = new THREE.SphereGeometry(0.3, 16, 10);
        base.scale(n * 0.55, 0.55, 0.8);
        base.translate(0, -0.08, 0);
        puffs.push(base);
        const merged = mergeGeometries(puffs);
        meshes.push(mesh(`Cloud${i + 1}`, merged, white, { p: [0, 0, 0] }));
    }
    return writeGlb(group("Clouds", meshes));
}

function mergeGeometries(list) {
    const positions = [];
    const normals = [];
    const uvs = [];
    const indices = [];
    let offset = 0;
    for (const g of list) {
        positions.push(...g.attributes.position.array);
        normals.push(...g.attributes.normal.array);
        uvs.push(...g.attributes.uv.array);
        for (const i of g.index.array) indices.push(i + offset);
        offset += g.attributes.position.count;
    }
    const out = new THREE.BufferGeometry();
    out.setAttribute("position", new THREE.Float32BufferAttribute(positions, 3));
    out.setAttribute("normal", new THREE.Float32BufferAttribute(normals, 3));
    out.setAttribute("uv", new THREE.Float32BufferAttribute(uvs, 2));
    out.setIndex(indices);
    return out;
}

// ---------------------------------------------------------------- manual button
async function circle() {
    const disk = mat("CircleDisk", "#fff4e6", { roughness: 0.45 });
    const rim = mat("CircleRim", "#e8b96a", { roughness: 0.35, metalness: 0.5 });
    return writeGlb(group("CircleRoot", [
        mesh("Circle", new THREE.CylinderGeometry(0.42, 0.42, 0.08, 64), disk, { r: [PI / 2, 0, 0] }),
        mesh("CircleRim", new THREE.TorusGeometry(0.42, 0.03, 10, 64), rim),
    ]));
}

async function logo() {
    const logoMat = mat("LogoMat", "#5b3f8c", { roughness: 0.4 });
    const accent = mat("LogoAccent", "#ff8fb8", { roughness: 0.4 });
    // A "Q": a thick ring with a tail, and a small "?" dot above it reads as "help".
    const ring = new THREE.Shape();
    ring.absarc(0, 0, 0.2, 0, 2 * PI, false);
    const hole = new THREE.Path();
    hole.absarc(0, 0, 0.12, 0, 2 * PI, true);
    ring.holes.push(hole);
    const tail = new THREE.Shape();
    tail.moveTo(0.06, -0.1);
    tail.lineTo(0.12, -0.1);
    tail.lineTo(0.26, -0.27);
    tail.lineTo(0.18, -0.27);
    return writeGlb(group("Logo", [
        mesh("LogoRing", extrude(ring, 0.05, 0.012, 32), logoMat),
        mesh("LogoTail", extrude(tail, 0.05, 0.012), accent),
    ]));
}

// ---------------------------------------------------------------- sliding bar
async function slidingBar() {
    const bar = mat("SlidingBarMat", "#2b2130", { roughness: 0.5 });
    const inner = mat("SlidingInnerMat", "#ffffff", { roughness: 0.6 });
    const barGeo = extrude(roundedRectShape(4.2, 0.36, 0.18), 0.06, 0.02, 12);
    const innerGeo = new THREE.ShapeGeometry(roundedRectShape(4.0, 0.22, 0.11), 12);
    // Plane UVs across the inner bar, so its texture spans it once.
    innerGeo.computeBoundingBox();
    const { min, max } = innerGeo.boundingBox;
    const pos = innerGeo.attributes.position;
    const uv = innerGeo.attributes.uv;
    for (let i = 0; i < pos.count; ++i) uv.setXY(i, (pos.getX(i) - min.x) / (max.x - min.x), (pos.getY(i) - min.y) / (max.y - min.y));
    return writeGlb(group("SlidingBarRoot", [
        mesh("SlidingBar", barGeo, bar, { p: [-0.05, 0, 0] }),
        mesh("SlidingInner", innerGeo, inner, { p: [-0.05, 0, 0.09] }),
    ], { p: [LAYOUT.slider[0], LAYOUT.slider[1], 0.38] }));
}

export const MODELS = {
    "owl.glb": owl,
    "frame.glb": frame,
    "flowers.glb": flowers,
    "clouds.glb": clouds,
    "circle.glb": circle,
    "quorleLogo.glb": logo,
    "slidingBar.glb": slidingBar,
};
