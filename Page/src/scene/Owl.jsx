import { useEffect, useMemo } from "react";
import { useFrame } from "@react-three/fiber";
import { AnimationMixer, LoopRepeat, MeshStandardMaterial } from "three";
import CustomShaderMaterial from "three-custom-shader-material/vanilla";
import { pointer } from "../input.js";
import { fireAtom, sceneStore } from "../store.js";
import { namedNode, prepared, useModel } from "./assets.js";
import { markAnimated } from "./layers.js";

// Body and head colours pass through a saturation control driven by the bake dial.
function saturatedCopy(material, uniforms) {
    return new CustomShaderMaterial({
        baseMaterial: MeshStandardMaterial,
        uniforms,
        fragmentShader: /* glsl */ `
            uniform float uSaturation;
            void main() {
                float luma = dot(csm_DiffuseColor.rgb, vec3(0.299, 0.587, 0.114));
                csm_DiffuseColor.rgb = mix(vec3(luma), csm_DiffuseColor.rgb, 1.0 + uSaturation);
            }`,
        color: material.color,
        roughness: material.roughness,
        metalness: material.metalness,
    });
}

// How far each part turns at full bake: [node, axis, amount].
const FIRE_TURNS = [
    ["LidL", "x", 0.55], ["LidR", "x", 0.55],
    ["EarL", "z", 0.45], ["EarR", "z", -0.45],
    ["WingL", "z", -0.5], ["WingR", "z", 0.5],
    ["Beak", "x", -0.35],
    ["Hat", "z", -0.25],
    ["Spine", "x", 0.12],
];

export default function Owl() {
    const gltf = useModel("/owl.glb");
    const uniforms = prepared(gltf.scene, "uniforms", () => ({ uSaturation: { value: 0 } }));
    const { mixer, parts, pupils } = useMemo(() => {
        const scene = gltf.scene;
        prepared(scene, "saturation", () => {
            const replaced = new Map();
            for (const name of ["OwlBody", "OwlHead"]) {
                const mesh = namedNode(gltf, name);
                if (!replaced.has(mesh.material)) replaced.set(mesh.material, saturatedCopy(mesh.material, uniforms));
                mesh.material = replaced.get(mesh.material);
            }
            return true;
        });
        const parts = FIRE_TURNS.map(([name, axis, amount]) => {
            const node = namedNode(gltf, name);
            return { node, axis, amount, rest: prepared(node, `rest-${axis}`, () => node.rotation[axis]) };
        });
        const pupils = ["PupilL", "PupilR"].map((name) => {
            const node = namedNode(gltf, name);
            return { node, rest: prepared(node, "rest", () => node.position.clone()) };
        });
        markAnimated(scene);
        return { mixer: new AnimationMixer(scene), parts, pupils };
    }, [gltf, uniforms]);

    useEffect(() => {
        const clip = gltf.animations.find((a) => a.name === "owlAnim");
        const action = mixer.clipAction(clip);
        action.setLoop(LoopRepeat, Infinity).play();
        return () => action.stop();
    }, [gltf, mixer]);

    useFrame((_, delta) => {
        mixer.update(delta);
        const fire = sceneStore.get(fireAtom);
        for (const { node, axis, amount, rest } of parts) node.rotation[axis] = rest + amount * fire;
        uniforms.uSaturation.value = 0.5 * fire;
        // Eyes follow the pointer, more eagerly while it is pressed.
        const reach = pointer.clicked ? 0.035 : 0.02;
        const dx = Math.max(-1, Math.min(1, (pointer.sceneX - 0) / 3));
        const dy = Math.max(-1, Math.min(1, (pointer.sceneY - 2.2) / 3));
        for (const { node, rest } of pupils) {
            node.position.x += (rest.x + dx * reach - node.position.x) * 0.2;
            node.position.y += (rest.y + dy * reach - node.position.y) * 0.2;
        }
    });

    return <primitive object={gltf.scene} position={[0, 1.09, -1.1]} />;
}
