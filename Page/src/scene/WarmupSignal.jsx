import { useEffect } from "react";
import { useThree } from "@react-three/fiber";

// Once everything is loaded: upload the textures, compile the shaders, draw,
// and two frames later tell the page that its first frames are on screen.
export default function WarmupSignal() {
    const { gl, scene, camera, invalidate } = useThree();
    useEffect(() => {
        scene.traverse((object) => {
            const materials = [].concat(object.material ?? []);
            for (const material of materials) {
                for (const value of Object.values(material)) if (value?.isTexture) gl.initTexture(value);
                for (const uniform of Object.values(material.uniforms ?? {})) if (uniform?.value?.isTexture) gl.initTexture(uniform.value);
            }
        });
        gl.compile(scene, camera);
        invalidate();
        requestAnimationFrame(() => requestAnimationFrame(() => document.dispatchEvent(new Event("app-first-paint"))));
    }, []);
    return null;
}
