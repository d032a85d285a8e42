import { useEffect, useMemo, useRef } from "react";
import { useFrame } from "@react-three/fiber";
import { DataTexture, RepeatWrapping, RGBAFormat, ShaderMaterial, SRGBColorSpace, TextureLoader } from "three";
import { manualShownAtom, sceneStore } from "../store.js";
import { FADE_RATE } from "../logic/scene.js";
import { useDataTexture } from "./assets.js";
import { markAnimated } from "./layers.js";
import { UV_VERTEX_SHADER } from "./shaders.js";

const MANUAL_URL = "/textures/manual.png";

function transparentPixel() {
    const t = new DataTexture(new Uint8Array([0, 0, 0, 0]), 1, 1, RGBAFormat);
    t.needsUpdate = true;
    return t;
}

export default function ManualOverlay() {
    const noise = useDataTexture("/textures/clouds.png");
    const mesh = useRef();
    const state = useRef({ u: 0, requested: false });
    const material = useMemo(() => {
        noise.wrapS = noise.wrapT = RepeatWrapping;
        return new ShaderMaterial({
            uniforms: { uMap: { value: transparentPixel() }, uNoise: { value: noise }, uD: { value: 1 } },
            vertexShader: UV_VERTEX_SHADER,
            // The image ripples in from the noise as it fades in.
            fragmentShader: /* glsl */ `
                uniform sampler2D uMap;
                uniform sampler2D uNoise;
                uniform float uD;
                varying vec2 vUv;
                void main() {
                    vec2 uv = vUv;
                    uv.y += uD * uD * texture2D(uNoise, vUv).r;
                    vec4 c = texture2D(uMap, uv);
                    c.a *= 0.9;
                    c.a *= 1.0 - uD;
                    gl_FragColor = c;
                }`,
            transparent: true,
            depthTest: false,
            depthWrite: false,
        });
    }, [noise]);

    // The image is loaded the first time the overlay is shown.
    useEffect(
        () =>
            sceneStore.sub(manualShownAtom, () => {
                const s = state.current;
                if (!sceneStore.get(manualShownAtom) || s.requested) return;
                s.requested = true;
                new TextureLoader().load(MANUAL_URL, (texture) => {
                    texture.colorSpace = SRGBColorSpace;
                    material.uniforms.uMap.value = texture;
                });
            }),
        [material]
    );

    useFrame(() => {
        const s = state.current;
        const target = sceneStore.get(manualShownAtom) ? 1 : 0;
        s.u += (target - s.u) * FADE_RATE;
        material.uniforms.uD.value = 1 - s.u;
        mesh.current.visible = s.u > 0.002;
    });

    return (
        <mesh ref={mesh} onUpdate={(m) => markAnimated(m, { smoothEdges: false })} position={[0, 1.65, 2]} material={material} renderOrder={10} raycast={() => null}>
            <planeGeometry args={[7.25, 6.1]} />
        </mesh>
    );
}
