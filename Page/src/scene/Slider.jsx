import { useEffect, useMemo, useRef } from "react";
import { useFrame, useThree } from "@react-three/fiber";
import { ShaderMaterial } from "three";
import { listen, onPointerLeftWindow, pointer } from "../input.js";
import { useSceneStore } from "../store.js";
import { FADE_RATE, handleScaleTarget } from "../logic/scene.js";
import {
    adjustmentMode,
    applyDrag,
    applyWheel,
    dragTargetPosition,
    positionFromValue,
    valueFromPosition,
    wheelStep,
} from "../logic/slider.js";
import { namedNode, prepared, useColourTexture, useModel } from "./assets.js";
import { UV_VERTEX_SHADER } from "./shaders.js";

const FIELDS = { low: "SliderLow", high: "SliderHigh" };

// The noise-mode switch cross-fades between its two textures.
function switchMaterial(before, after) {
    return new ShaderMaterial({
        uniforms: { uBefore: { value: before }, uAfter: { value: after }, uMix: { value: 0 } },
        vertexShader: UV_VERTEX_SHADER,
        fragmentShader: /* glsl */ `
            uniform sampler2D uBefore;
            uniform sampler2D uAfter;
            uniform float uMix;
            varying vec2 vUv;
            void main() {
                vec4 c = mix(texture2D(uBefore, vUv), texture2D(uAfter, vUv), uMix);
                gl_FragColor = vec4(c.rgb, 1.0);
            }`,
    });
}

function ndcX(canvas, clientX) {
    const rect = canvas.getBoundingClientRect();
    return ((clientX - rect.left) / rect.width) * 2 - 1;
}

function focusCanvas(canvas) {
    if (!canvas.hasAttribute("tabindex")) canvas.setAttribute("tabindex", "0");
    canvas.focus({ preventScroll: true });
}

export default function Slider({ frame }) {
    const canvas = useThree((s) => s.gl.domElement);
    const bar = useModel("/slidingBar.glb");
    const before = useColourTexture("/textures/sliderColors.jpg");
    const after = useColourTexture("/textures/sliderColors2.jpg");
    const setInputValues = useSceneStore((s) => s.setInputValues);

    const parts = useMemo(() => {
        const inner = namedNode(bar, "SlidingInner");
        prepared(inner, "switch", () => (inner.material = switchMaterial(before, after)));
        return {
            handles: { low: namedNode(frame, "SliderLowHandle"), high: namedNode(frame, "SliderHighHandle") },
            handleGroup: namedNode(frame, "SliderHandles"),
            inner,
        };
    }, [frame, bar, before, after]);

    // press: what the current pointer press began on ("handle", "bar" or null).
    const state = useRef({ drag: null, hovered: null, press: null, mix: 0, scale: { low: 1, high: 1 } });

    // Moves both handles and sends what changed. A drag compares with what it
    // sent last, not with the store, which holds the host's echo of it.
    const apply = (pair, sent = { ...useSceneStore.getState().inputValues }) => {
        for (const h of ["low", "high"]) {
            parts.handles[h].position.x = positionFromValue(pair[h]);
            if (sent[FIELDS[h]] !== pair[h]) {
                sent[FIELDS[h]] = pair[h];
                setInputValues(FIELDS[h], pair[h]);
            }
        }
    };

    const endDrag = () => {
        state.current.drag = null;
    };

    useEffect(() => {
        const off = onPointerLeftWindow(() => {
            state.current.hovered = null;
        });
        const unlisten = listen([
            // Runs before the scene's own handlers, which record what the press began on.
            [canvas, "pointerdown", () => (state.current.press = null)],
            ...["pointerup", "pointercancel", "lostpointercapture"].map((type) => [canvas, type, endDrag]),
        ]);
        return () => {
            off();
            unlisten();
        };
    }, [canvas]);

    useFrame(() => {
        const s = state.current;
        const values = useSceneStore.getState().inputValues;
        if (s.drag && !pointer.clicked) endDrag();
        if (s.drag) {
            const d = s.drag;
            const position = dragTargetPosition(
                positionFromValue(d.start[d.handle]),
                d.x0,
                ndcX(canvas, pointer.windowX),
                { width: window.innerWidth, height: window.innerHeight },
                pointer.shift
            );
            apply(applyDrag(d.mode, d.handle, valueFromPosition(position), d.start), d.sent);
        } else {
            parts.handles.low.position.x = positionFromValue(values.SliderLow);
            parts.handles.high.position.x = positionFromValue(values.SliderHigh);
        }
        for (const h of ["low", "high"]) {
            const target = handleScaleTarget(s.drag?.handle === h, s.hovered === h);
            s.scale[h] += (target - s.scale[h]) * 0.1;
            parts.handles[h].scale.setScalar(s.scale[h]);
        }
        s.mix += (values.SlidingInner - s.mix) * FADE_RATE;
        parts.inner.material.uniforms.uMix.value = s.mix;
    });

    const handleOf = (object) => {
        for (let o = object; o; o = o.parent) {
            if (o === parts.handles.low) return "low";
            if (o === parts.handles.high) return "high";
        }
        return null;
    };

    const handleEvents = {
        onPointerDown: (e) => {
            const h = handleOf(e.object);
            if (!h) return;
            e.stopPropagation();
            const s = state.current;
            s.press = "handle";
            if (s.drag) return;
            focusCanvas(canvas);
            canvas.setPointerCapture?.(e.pointerId);
            const values = useSceneStore.getState().inputValues;
            s.drag = {
                handle: h,
                x0: ndcX(canvas, e.nativeEvent.clientX),
                mode: adjustmentMode(e.nativeEvent),
                start: { low: values.SliderLow, high: values.SliderHigh },
                sent: { SliderLow: values.SliderLow, SliderHigh: values.SliderHigh },
            };
        },
        onPointerMove: (e) => {
            const h = handleOf(e.object);
            if (h) state.current.hovered = h;
        },
        onPointerOver: (e) => {
            const h = handleOf(e.object);
            if (!h) return;
            state.current.hovered = h;
            pointer.wheelTargets.add("SliderHandle");
        },
        onPointerOut: (e) => {
            const h = handleOf(e.object);
            if (state.current.hovered === h) state.current.hovered = null;
            pointer.wheelTargets.delete("SliderHandle");
        },
    };

    // A handle among the objects hit in front of the bar.
    const handleInFront = (e) => e.intersections.some((i) => i.distance < e.distance && handleOf(i.object));

    // The bar toggles on a click whose press began on the bar itself. The
    // pointer state cannot tell: the drag ends at the pointer up, and releasing
    // the pointer capture makes the browser report the pointer leaving (which
    // clears the hovered handle) before the click arrives.
    const onBarClick = (e) => {
        if (e.object !== parts.inner) return;
        const s = state.current;
        const press = s.press;
        s.press = null;
        if (press !== "bar" || s.drag || handleInFront(e)) return;
        e.stopPropagation();
        const v = useSceneStore.getState().inputValues.SlidingInner;
        setInputValues("SlidingInner", v === 0 ? 1 : 0);
    };

    const onWheel = (e) => {
        const s = state.current;
        if (s.drag) return;
        e.stopPropagation();
        focusCanvas(canvas);
        if (!s.hovered) return;
        const step = wheelStep(e.nativeEvent, window.innerHeight);
        const values = useSceneStore.getState().inputValues;
        apply(applyWheel(adjustmentMode(e.nativeEvent), s.hovered, step, { low: values.SliderLow, high: values.SliderHigh }));
    };

    return (
        <group onWheel={onWheel}>
            <primitive
                object={bar.scene}
                onPointerOver={() => pointer.wheelTargets.add("SliderBar")}
                onPointerOut={() => pointer.wheelTargets.delete("SliderBar")}
                onPointerDown={(e) => {
                    // A handle in front of the bar stops the press before it gets here.
                    if (e.object === parts.inner) state.current.press = "bar";
                }}
                onClick={onBarClick}
            />
            <primitive object={parts.handleGroup} {...handleEvents} />
        </group>
    );
}
