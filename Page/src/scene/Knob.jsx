import { useMemo, useRef } from "react";
import { useFrame } from "@react-three/fiber";
import { Color, DoubleSide, Mesh, RingGeometry, ShaderMaterial } from "three";
import { pointer } from "../input.js";
import { useSceneStore } from "../store.js";
import { angleFromValue, dragAngle, valueFromAngle, wheelAngle } from "../logic/dial.js";
import { namedNode, prepared } from "./assets.js";

// The ring's rest angle puts value 0 at the lower left; it sweeps 4.5 rad clockwise.
const REST = 2.25;
const DISPLAY_COLOURS = { FireDial: "#ff7a2e", GrinDial: "#ffd23f", TvDial: "#5fe6ff" };

// The lit segment of the ring, from the start of the sweep to the value.
function makeArc(colour) {
    const material = new ShaderMaterial({
        uniforms: { uValue: { value: 0 }, uColour: { value: new Color(colour) } },
        vertexShader: /* glsl */ `
            varying vec2 vPos;
            void main() { vPos = position.xy; gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0); }`,
        fragmentShader: /* glsl */ `
            uniform float uValue;
            uniform vec3 uColour;
            varying vec2 vPos;
            void main() {
                float theta = atan(vPos.x, vPos.y);
                if (theta < -2.25 || theta > 2.25) discard;
                float lit = step(theta, -2.25 + 4.5 * uValue);
                vec3 track = vec3(0.23, 0.18, 0.25);
                gl_FragColor = vec4(mix(track, uColour, lit), 1.0);
            }`,
        side: DoubleSide,
    });
    const arc = new Mesh(new RingGeometry(0.445, 0.475, 96, 1), material);
    arc.name = "Arc";
    arc.position.z = 0.065;
    return arc;
}

export default function Knob({ frame, name, glowScale = 1 }) {
    const setInputValues = useSceneStore((s) => s.setInputValues);
    const parts = useMemo(() => {
        const node = namedNode(frame, name);
        return prepared(node, "knob", () => {
            const glass = namedNode(frame, `${name}DisplayGlass`);
            glass.material = glass.material.clone();
            glass.material.emissive = new Color(DISPLAY_COLOURS[name]);
            const arc = makeArc(DISPLAY_COLOURS[name]);
            node.add(arc);
            return { node, ring: namedNode(frame, `${name}Ring`), mark: namedNode(frame, `${name}Pointer`), glass, arc };
        });
    }, [frame, name]);
    const drag = useRef({ active: false, start: { x: 0, y: 0 }, angle: 0, hovered: false, scale: 1 });

    const commit = (angle) => {
        const d = drag.current;
        d.angle = angle;
        const v = valueFromAngle(angle);
        if (v !== useSceneStore.getState().inputValues[name]) setInputValues(name, v);
    };

    useFrame(() => {
        const d = drag.current;
        const value = useSceneStore.getState().inputValues[name];
        if (d.active) {
            if (!pointer.clicked) d.active = false;
            else {
                const now = { x: pointer.windowX, y: pointer.windowY };
                const angle = dragAngle(d.angle, d.start, now, { width: window.innerWidth, height: window.innerHeight }, pointer.precise);
                d.start = now;
                if (angle !== d.angle) commit(angle);
            }
        }
        if (!d.active) d.angle = angleFromValue(value);
        const v = valueFromAngle(d.angle);
        parts.ring.rotation.z = REST + d.angle;
        parts.mark.rotation.z = -(REST + d.angle);
        parts.glass.material.emissiveIntensity = v * glowScale;
        parts.arc.material.uniforms.uValue.value = v;
        d.scale += ((d.hovered ? 1.125 : 1) - d.scale) * 0.2;
        parts.ring.scale.setScalar(d.scale);
        parts.mark.scale.setScalar(d.scale);
    });

    return (
        <primitive
            object={parts.node}
            onPointerDown={(e) => {
                e.stopPropagation();
                const d = drag.current;
                d.active = true;
                d.start = { x: e.nativeEvent.clientX, y: e.nativeEvent.clientY };
                d.angle = angleFromValue(useSceneStore.getState().inputValues[name]);
            }}
            onPointerOver={() => {
                drag.current.hovered = true;
                pointer.wheelTargets.add(name);
            }}
            onPointerOut={() => {
                drag.current.hovered = false;
                pointer.wheelTargets.delete(name);
            }}
            onWheel={(e) => {
                e.stopPropagation();
                const d = drag.current;
                const current = angleFromValue(useSceneStore.getState().inputValues[name]);
                const angle = wheelAngle(current, e.nativeEvent.deltaY, e.nativeEvent.deltaMode, pointer.precise);
                if (angle !== current) commit(angle);
                else d.angle = angle;
            }}
        />
    );
}
