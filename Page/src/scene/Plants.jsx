import { useEffect, useMemo } from "react";
import { useFrame } from "@react-three/fiber";
import { AnimationMixer, LoopRepeat } from "three";
import { flowerAtom, sceneStore } from "../store.js";
import { plantShape } from "../logic/scene.js";
import { useModel } from "./assets.js";
import { markAnimated } from "./layers.js";

export default function Plants() {
    const gltf = useModel("/flowers.glb");
    const { mixer, glowing } = useMemo(() => {
        const glowing = new Set();
        gltf.scene.traverse((o) => {
            if (o.isMesh && /^(Petal|FlowerCentre)/.test(o.material.name)) {
                o.material.emissive.copy(o.material.color).multiplyScalar(0.35);
                glowing.add(o.material);
            }
        });
        // One part per plant, so that each outline is smoothed only where it is.
        let root = gltf.scene;
        while (root.children.length === 1) root = root.children[0];
        for (const plant of root.children) markAnimated(plant);
        return { mixer: new AnimationMixer(gltf.scene), glowing };
    }, [gltf]);

    useEffect(() => {
        const actions = gltf.animations.map((clip) => mixer.clipAction(clip).setLoop(LoopRepeat, Infinity).play());
        return () => actions.forEach((a) => a.stop());
    }, [gltf, mixer]);

    useFrame((_, delta) => {
        mixer.update(delta);
        const { scaleY, y, glow } = plantShape(sceneStore.get(flowerAtom));
        gltf.scene.scale.y = scaleY;
        gltf.scene.position.y = y;
        for (const m of glowing) m.emissiveIntensity = glow;
    });

    return <primitive object={gltf.scene} />;
}
