import { useMemo, useRef } from "react";
import { useFrame } from "@react-three/fiber";
import { MathUtils, ShaderMaterial, Vector3 } from "three";
import { fireAtom, modeAtom, sceneStore, tvAtom } from "../store.js";
import { GRADIENTS, hexToRgb, stepGradient } from "../logic/scene.js";
import { namedNode } from "./assets.js";
import { markAnimated } from "./layers.js";
import { UV_VERTEX_SHADER } from "./shaders.js";

// Five colours from top to bottom in wavy bands, with grain and a warm shift.
const fragmentShader = /* glsl */ `
uniform vec3 uColours[5];
uniform float uTime;
uniform float uNoise;
uniform float uFire;
varying vec2 vUv;
float hash(vec2 p) { return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453); }
void main() {
    float wave = 0.035 * sin(vUv.x * 7.0 + uTime * 0.6) + 0.025 * sin(vUv.x * 13.0 - uTime * 0.9 + vUv.y * 4.0);
    float t = clamp((1.0 - vUv.y) * 1.15 - 0.05 + wave, 0.0, 1.0) * 4.0;
    vec3 c = uColours[0];
    c = mix(c, uColours[1], smoothstep(0.0, 1.0, t));
    c = mix(c, uColours[2], smoothstep(1.0, 2.0, t));
    c = mix(c, uColours[3], smoothstep(2.0, 3.0, t));
    c = mix(c, uColours[4], smoothstep(3.0, 4.0, t));
    float grain = hash(floor(vUv * vec2(720.0, 440.0)) + fract(uTime * 7.0));
    c = mix(c, vec3(grain), uNoise);
    c.gb *= 1.0 - 0.3 * uFire;
    gl_FragColor = vec4(c, 1.0);
}`;

export default function Background({ frame }) {
    const plane = namedNode(frame, "Background");
    const state = useRef({ colours: GRADIENTS.Chicken.map(hexToRgb), time: 0, speed: 1, mode: "Chicken", changedAt: -1 });
    const material = useMemo(() => {
        const m = new ShaderMaterial({
            uniforms: {
                uColours: { value: state.current.colours.map((c) => new Vector3(...c)) },
                uTime: { value: 0 },
                uNoise: { value: 0 },
                uFire: { value: 0 },
            },
            vertexShader: UV_VERTEX_SHADER,
            fragmentShader,
            depthWrite: false,
        });
        plane.material = m;
        markAnimated(plane, { smoothEdges: false });
        return m;
    }, [plane]);

    useFrame((_, delta) => {
        const s = state.current;
        const mode = sceneStore.get(modeAtom);
        const fire = sceneStore.get(fireAtom);
        const now = performance.now();
        if (mode !== s.mode) {
            s.mode = mode;
            s.speed = 10;
            s.changedAt = now;
        } else if (now - s.changedAt >= 100) {
            s.speed = MathUtils.damp(s.speed, 1, 20, delta);
        }
        stepGradient(s.colours, mode);
        s.time += delta * s.speed * (1 + 2 * fire);
        const u = material.uniforms;
        s.colours.forEach((c, i) => u.uColours.value[i].set(...c));
        u.uTime.value = s.time;
        u.uNoise.value = sceneStore.get(tvAtom) * 0.375;
        u.uFire.value = fire;
    });
    return null;
}
