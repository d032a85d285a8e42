import { useEffect } from "react";
import { useFrame, useThree } from "@react-three/fiber";
import { checkIdleAtTopEdge, pointer } from "../input.js";
import { cursorFor } from "../logic/scene.js";
import Background from "./Background.jsx";
import Clouds from "./Clouds.jsx";
import Owl from "./Owl.jsx";
import Plants from "./Plants.jsx";
import Frame from "./Frame.jsx";
import Knob from "./Knob.jsx";
import Slider from "./Slider.jsx";
import Buttons from "./Buttons.jsx";
import ManualButton from "./ManualButton.jsx";
import ManualOverlay from "./ManualOverlay.jsx";
import Inspector from "./Inspector.jsx";
import LayeredRenderer from "./LayeredRenderer.jsx";
import { markPointerOnly } from "./layers.js";
import { useModel } from "./assets.js";

// Tracks the pointer's position in the scene on a plane just in front of the controls.
function PointerPlane() {
    return (
        <mesh
            onUpdate={markPointerOnly}
            position={[0, 0, 1.25]}
            onPointerMove={(e) => {
                pointer.sceneX = e.point.x;
                pointer.sceneY = e.point.y;
            }}
        >
            <planeGeometry args={[15, 15]} />
            <meshBasicMaterial transparent opacity={0} depthWrite={false} colorWrite={false} />
        </mesh>
    );
}

function Cursor() {
    useFrame(() => {
        const cursor = cursorFor(pointer.clicked, pointer.hovered.size > 0);
        document.body.style.cursor = cursor;
        const container = document.getElementById("canvas-container");
        if (container) container.style.cursor = cursor;
        checkIdleAtTopEdge(performance.now());
    });
    return null;
}

// The wheel over a dial or the slider does not scroll or zoom the page.
function useWheelDefaultBlock() {
    const canvas = useThree((s) => s.gl.domElement);
    useEffect(() => {
        const wheel = (e) => {
            if (pointer.wheelTargets.size > 0) e.preventDefault();
        };
        canvas.addEventListener("wheel", wheel, { passive: false });
        return () => canvas.removeEventListener("wheel", wheel);
    }, [canvas]);
}

export default function Scene() {
    const frame = useModel("/frame.glb");
    useWheelDefaultBlock();
    return (
        <>
            <Background frame={frame} />
            <Clouds />
            <Owl />
            <Plants />
            <Frame frame={frame} />
            <Knob frame={frame} name="FireDial" />
            <Knob frame={frame} name="GrinDial" />
            <Knob frame={frame} name="TvDial" glowScale={0.7} />
            <Slider frame={frame} />
            <Buttons frame={frame} />
            <ManualButton />
            <ManualOverlay />
            <PointerPlane />
            <Cursor />
            <Inspector />
            <LayeredRenderer />
        </>
    );
}
