import { useMemo } from "react";
import { useFrame } from "@react-three/fiber";
import { wrapCloud } from "../logic/scene.js";
import { namedNode, useModel } from "./assets.js";
import { markAnimated } from "./layers.js";

// Sixteen clouds: [model mesh, x, y, z, scale] in the cloud layer's own units.
// Nearer clouds drift faster. The layer is scaled up so that a cloud wraps
// from x = -5 to the right well outside the window.
const LAYER_SCALE = 1.5;
const PLACEMENTS = [
    [0, -4.2, 4.2, -9, 0.9], [1, -1.6, 4.5, -9.5, 0.8], [2, 1.3, 4.3, -9, 1.0], [3, 3.9, 4.6, -9.5, 0.75],
    [4, -3.0, 3.6, -7, 0.7], [5, 0.2, 3.8, -7.5, 0.65], [6, 2.7, 3.5, -7, 0.8], [0, 4.8, 3.9, -7.5, 0.6],
    [1, -4.6, 3.2, -5, 0.55], [2, -2.1, 4.1, -5.5, 0.5], [3, 0.9, 3.3, -5, 0.6], [4, 3.2, 4.2, -5.5, 0.5],
    [5, -3.5, 4.6, -3, 0.45], [6, -0.6, 4.5, -3.5, 0.4], [0, 2.2, 4.7, -3, 0.42], [1, 4.4, 3.3, -3.5, 0.4],
];

export default function Clouds() {
    const gltf = useModel("/clouds.glb");
    const clouds = useMemo(() => {
        const meshes = [...Array(7).keys()].map((i) => namedNode(gltf, `Cloud${i + 1}`));
        return PLACEMENTS.map(([m, x, y, z, s]) => {
            const c = meshes[m].clone();
            c.position.set(x, y / LAYER_SCALE, z / LAYER_SCALE);
            c.scale.setScalar(s / LAYER_SCALE);
            c.userData.speed = 0.04 + 0.03 * (z + 10);
            return markAnimated(c);
        });
    }, [gltf]);
    useFrame((_, delta) => {
        for (const c of clouds) c.position.x = wrapCloud(c.position.x - c.userData.speed * delta);
    });
    return (
        <group scale={LAYER_SCALE}>
            {clouds.map((c, i) => (
                <primitive key={i} object={c} />
            ))}
        </group>
    );
}
