import { useEffect, useMemo, useRef } from "react";
import { CircleGeometry, Mesh, MeshStandardMaterial } from "three";
import { pointer } from "../input.js";
import { manualShownAtom, sceneStore } from "../store.js";
import { LAYOUT } from "./layout.js";
import { useColourTexture, useModel } from "./assets.js";

export const MANUAL_REENABLE_MS = 1000;

// The disk with the logo, framed by a textured ring; a release on it opens the manual.
export default function ManualButton() {
    const circle = useModel("/circle.glb");
    const logo = useModel("/quorleLogo.glb");
    const ringTexture = useColourTexture("textures/circular.jpg");
    const enabled = useRef(true);
    const ring = useMemo(
        () => new Mesh(new CircleGeometry(0.62, 96), new MeshStandardMaterial({ map: ringTexture, roughness: 0.6 })),
        [ringTexture]
    );

    useEffect(() => {
        let timer = 0;
        const unsubscribe = sceneStore.sub(manualShownAtom, () => {
            clearTimeout(timer);
            if (sceneStore.get(manualShownAtom)) enabled.current = false;
            else timer = setTimeout(() => (enabled.current = true), MANUAL_REENABLE_MS);
        });
        return () => {
            unsubscribe();
            clearTimeout(timer);
        };
    }, []);

    return (
        <group position={[LAYOUT.manual[0], LAYOUT.manual[1], 0.4]}>
            <primitive object={ring} position={[0, 0, -0.01]} />
            <primitive
                object={circle.scene}
                position={[0, 0, 0.04]}
                onPointerUp={(e) => {
                    e.stopPropagation();
                    if (enabled.current) sceneStore.set(manualShownAtom, true);
                }}
                onPointerOver={() => pointer.hovered.add("manual")}
                onPointerOut={() => pointer.hovered.delete("manual")}
            />
            <primitive object={logo.scene} position={[-0.02, 0.03, 0.1]} />
        </group>
    );
}
