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
