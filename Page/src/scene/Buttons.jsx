import { useEffect, useMemo, useRef } from "react";
import { useFrame } from "@react-three/fiber";
import { Color } from "three";
import { pointer } from "../input.js";
import { useSceneStore } from "../store.js";
import { BUTTON_GLOW, BUTTON_GLOW_INTENSITY, stepButton } from "../logic/scene.js";
import { MODE_NAMES } from "../logic/mapping.js";
import { namedNode, prepared } from "./assets.js";

function Button({ frame, name }) {
    const setInputValues = useSceneStore((s) => s.setInputValues);
    const parts = useMemo(() => {
        const node = namedNode(frame, name);
        return prepared(node, "button", () => {
            const glow = namedNode(frame, `${name}Glow`);
            glow.material.emissive = new Color(BUTTON_GLOW[name]);
            return { node, glow, restZ: node.position.z };
        });
    }, [frame, name]);
    const state = useRef({ scale: 0.8, z: 0, pressed: false, hovered: false });

    useEffect(() => {
        const release = () => {
            state.current.pressed = false;
        };
        document.addEventListener("pointerup", release);
        return () => document.removeEventListener("pointerup", release);
    }, []);

    useFrame(() => {
        const s = state.current;
        const selected = useSceneStore.getState().inputValues.buttons[name.toLowerCase()] === 1;
        const next = stepButton(s, { pressed: s.pressed, hovered: s.hovered, selected });
        s.scale = next.scale;
        s.z = next.z;
        parts.node.scale.setScalar(s.scale);
        parts.node.position.z = parts.restZ + s.z;
        parts.glow.material.emissiveIntensity = selected ? BUTTON_GLOW_INTENSITY : 0;
    });

    return (
        <primitive
            object={parts.node}
            onPointerDown={(e) => {
                e.stopPropagation();
                state.current.pressed = true;
                setInputValues(`buttons.${name}`, 1);
            }}
            onPointerUp={() => {
                state.current.pressed = false;
            }}
            onPointerOver={() => {
                state.current.hovered = true;
                pointer.hovered.add(name);
            }}
            onPointerOut={() => {
                state.current.hovered = false;
                pointer.hovered.delete(name);
            }}
        />
    );
}

export default function Buttons({ frame }) {
    return MODE_NAMES.map((name) => <Button key={name} frame={frame} name={name} />);
}
