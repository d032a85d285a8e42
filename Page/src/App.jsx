import { Component, Suspense, useEffect } from "react";
import { Canvas } from "@react-three/fiber";
import { getPassKeyEvent } from "./bridge.js";
import { installPointerTracking, listen } from "./input.js";
import { blocksKeyDown, keyEventArguments } from "./logic/keys.js";
import Scene from "./scene/Scene.jsx";
import WarmupSignal from "./scene/WarmupSignal.jsx";

// Hands every key press and release to the native side.
function useForwardKeyboardToJuce() {
    useEffect(() => {
        const passKeyEvent = getPassKeyEvent();
        const send = (event, isKeyUp) => {
            const args = keyEventArguments(event, isKeyUp);
            if (args) Promise.resolve(passKeyEvent(...args)).catch(() => {});
        };
        return listen([
            [window, "keydown", (e) => send(e, false), true],
            [window, "keyup", (e) => send(e, true), true],
        ]);
    }, []);
}

// The context menu, page zoom and browser shortcuts stay off.
function useBlockedBrowserDefaults() {
    useEffect(() => {
        const contextMenu = (e) => e.preventDefault();
        const wheel = (e) => {
            if ((e.ctrlKey || e.metaKey) && !e.defaultPrevented) e.preventDefault();
        };
        const keyDown = (e) => {
            if (blocksKeyDown(e, navigator.platform)) e.preventDefault();
        };
        return listen([
            [window, "contextmenu", contextMenu],
            [window, "wheel", wheel, { passive: false }],
            [window, "keydown", keyDown, true],
        ]);
    }, []);
}

// A scene whose files failed to load is not shown.
class SceneBoundary extends Component {
    constructor(props) {
        super(props);
        this.state = { failed: false };
    }
    static getDerivedStateFromError() {
        return { failed: true };
    }
    componentDidCatch(error) {
        console.warn("[App] Scene not shown:", error?.message ?? error);
    }
    render() {
        return this.state.failed ? null : this.props.children;
    }
}

export default function App() {
    useForwardKeyboardToJuce();
    useBlockedBrowserDefaults();
    useEffect(() => installPointerTracking(), []);
    return (
        <div id="canvas-container">
            <Canvas flat dpr={[1, 2]} gl={{ antialias: false, depth: false, stencil: false }} camera={{ fov: 5, position: [0, 1.65, 72.5], rotation: [0, 0, 0], near: 1, far: 200 }}>
                <color attach="background" args={["#4a3d47"]} />
                <ambientLight intensity={0.1} />
                <directionalLight position={[0, 10, 2.5]} intensity={0.875} />
                <directionalLight position={[0, 5, 15]} intensity={0.875} />
                <SceneBoundary>
                    <Suspense fallback={null}>
                        <Scene />
                        <WarmupSignal />
                    </Suspense>
                </SceneBoundary>
            </Canvas>
        </div>
    );
}
