import { useLoader } from "@react-three/fiber";
import { peek } from "suspend-react";
import { TextureLoader } from "three";
import { GLTFLoader } from "three/examples/jsm/loaders/GLTFLoader.js";

export const PRELOAD_GLB_ASSETS = ["/owl.glb", "/frame.glb", "/flowers.glb", "/clouds.glb", "/circle.glb", "/quorleLogo.glb", "/slidingBar.glb"];
export const PRELOAD_TEXTURE_ASSETS = ["/textures/clouds.png", "/textures/sliderColors.jpg", "/textures/sliderColors2.jpg", "textures/circular.jpg"];
export const PRELOAD_TIMEOUT_MS = 30000;

// Resolves once the loader's cache holds the asset, checked once per frame.
export function waitForPreload(loader, url, timeoutMs = PRELOAD_TIMEOUT_MS) {
    const started = performance.now();
    return new Promise((resolve, reject) => {
        const check = () => {
            if (peek([loader, url]) !== undefined) resolve(url);
            else if (performance.now() - started > timeoutMs) reject(new Error("Timed out preloading scene asset"));
            else requestAnimationFrame(check);
        };
        check();
    });
}

export function startPreload() {
    const waits = [];
    for (const url of PRELOAD_GLB_ASSETS) {
        useLoader.preload(GLTFLoader, url);
        waits.push(waitForPreload(GLTFLoader, url));
    }
    for (const url of PRELOAD_TEXTURE_ASSETS) {
        useLoader.preload(TextureLoader, url);
        waits.push(waitForPreload(TextureLoader, url));
    }
    let reported = false;
    for (const w of waits)
        w.catch((error) => {
            if (reported) return;
            reported = true;
            console.error("[App] Scene asset preload failed:", error);
        });
}
