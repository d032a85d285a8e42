// The static parts of frame.glb: frame, console, steps, mountains, corners.
export default function Frame({ frame }) {
    return <primitive object={frame.scene} />;
}
