import { useLoader } from "@react-three/fiber";
import { SRGBColorSpace, TextureLoader } from "three";
import { GLTFLoader } from "three/examples/jsm/loaders/GLTFLoader.js";

export const useModel = (url) => useLoader(GLTFLoader, url);

export function useColourTexture(url) {
    const texture = useLoader(TextureLoader, url);
    texture.colorSpace = SRGBColorSpace;
    return texture;
}

export const useDataTexture = (url) => useLoader(TextureLoader, url);

// Named objects of a model, indexed once: controls take their parts out of
// the model's tree when they mount, so later look-ups must not search it.
const nodeIndex = new WeakMap();
export function namedNode(gltf, name) {
    if (!nodeIndex.has(gltf)) {
        const index = new Map();
        gltf.scene.traverse((o) => {
            if (o.name && !index.has(o.name)) index.set(o.name, o);
        });
        nodeIndex.set(gltf, index);
    }
    const node = nodeIndex.get(gltf).get(name);
    if (!node) throw new Error(`model has no part named ${name}`);
    return node;
}

// Runs a part's one-time set-up (material copies, added meshes) and keeps its result.
export function prepared(node, key, setUp) {
    node.userData.prepared ??= {};
    node.userData.prepared[key] ??= setUp();
    return node.userData.prepared[key];
}
