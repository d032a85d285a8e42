import { useEffect } from "react";
import { useThree } from "@react-three/fiber";
import { Vector3 } from "three";
import { manualShownAtom, modeAtom, fireAtom, flowerAtom, tvAtom, sceneStore, useSceneStore } from "../store.js";

// A window onto the page for automated checks: the store, the scene values,
// where a named object appears in the window, and a switch that draws the
// whole scene in every frame (to compare the layered drawing with).
export default function Inspector() {
    const { scene, camera, gl } = useThree();
    useEffect(() => {
        window.__TOLP_PAGE__ = {
            inputValues: () => useSceneStore.getState().inputValues,
            scene: () => ({
                mode: sceneStore.get(modeAtom),
                fire: sceneStore.get(fireAtom),
                flower: sceneStore.get(flowerAtom),
                tv: sceneStore.get(tvAtom),
                manualShown: sceneStore.get(manualShownAtom),
            }),
            // Draws the whole scene in every frame instead of over the kept still layer.
            drawWholeScene: (on) => {
                scene.userData.drawWholeScene = on;
            },
            locate: (name) => {
                const object = scene.getObjectByName(name);
                if (!object) return null;
                const p = object.getWorldPosition(new Vector3()).project(camera);
                const rect = gl.domElement.getBoundingClientRect();
                return { x: rect.left + ((p.x + 1) / 2) * rect.width, y: rect.top + ((1 - p.y) / 2) * rect.height };
            },
        };
        return () => delete window.__TOLP_PAGE__;
    }, [scene, camera, gl]);
    return null;
}
