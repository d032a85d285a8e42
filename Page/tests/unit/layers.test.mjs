import { test } from "node:test";
import assert from "node:assert/strict";
import { BoxGeometry, DataTexture, Mesh, MeshStandardMaterial, PerspectiveCamera, DirectionalLight, ShaderMaterial } from "three";
import { appendMeshState, appendViewState, pixelRect, statesDiffer, tileRuns, STATE_TOLERANCE } from "../../src/logic/layers.js";

function stillMesh() {
    const mesh = new Mesh(new BoxGeometry(), new MeshStandardMaterial({ color: "#808080" }));
    mesh.updateMatrixWorld();
    return mesh;
}

function stateOf(mesh) {
    mesh.updateMatrixWorld();
    return appendMeshState([], mesh);
}

test("a still mesh's state changes with whatever changes its look, and only then", () => {
    const shaderMesh = () => {
        const mesh = new Mesh(new BoxGeometry(), new ShaderMaterial({ uniforms: { uValue: { value: 0.25 }, uMap: { value: new DataTexture() } } }));
        mesh.updateMatrixWorld();
        return mesh;
    };
    // [what changes, mesh maker, change]
    const cases = [
        ["position", stillMesh, (m) => (m.position.x += 0.01)],
        ["scale eased a little", stillMesh, (m) => m.scale.setScalar(1 - 1e-4)],
        ["glow", stillMesh, (m) => (m.material.emissiveIntensity = 20)],
        ["colour", stillMesh, (m) => m.material.color.set("#ff0000")],
        ["another material", stillMesh, (m) => (m.material = new MeshStandardMaterial({ color: "#808080" }))],
        ["shader input", shaderMesh, (m) => (m.material.uniforms.uValue.value = 0.5)],
        ["texture replaced", shaderMesh, (m) => (m.material.uniforms.uMap.value = new DataTexture())],
        ["texture updated", shaderMesh, (m) => (m.material.uniforms.uMap.value.needsUpdate = true)],
    ];
    for (const [what, make, change] of cases) {
        const mesh = make();
        const before = stateOf(mesh);
        assert.equal(statesDiffer(before, stateOf(mesh)), false, `${what}: unchanged`);
        change(mesh);
        assert.equal(statesDiffer(before, stateOf(mesh)), true, what);
    }
});

test("an easing that creeps by less than can be seen does not count as a change, NaN always does", () => {
    const a = [1, 2, 3];
    assert.equal(statesDiffer(a, [1, 2, 3 + STATE_TOLERANCE / 2]), false);
    assert.equal(statesDiffer(a, [1, 2, 3 + STATE_TOLERANCE * 2]), true);
    assert.equal(statesDiffer(a, [1, 2]), true);
    assert.equal(statesDiffer([NaN], [NaN]), true);
});

test("the view state follows the camera and the lights", () => {
    const camera = new PerspectiveCamera(5, 1.21, 1, 200);
    const light = new DirectionalLight("#ffffff", 0.875);
    camera.updateMatrixWorld();
    light.updateMatrixWorld();
    const before = appendViewState([], camera, [light]);
    camera.aspect = 1.5;
    camera.updateProjectionMatrix();
    assert.equal(statesDiffer(before, appendViewState([], camera, [light])), true, "resized view");
    camera.aspect = 1.21;
    camera.updateProjectionMatrix();
    light.intensity = 0.5;
    assert.equal(statesDiffer(before, appendViewState([], camera, [light])), true, "dimmer light");
});

test("pixel rectangles of projected boxes are widened, cut to the window, or the whole window", () => {
    const square = (x0, y0, x1, y1, w = 1) => [x0 * w, y0 * w, w, x1 * w, y0 * w, w, x0 * w, y1 * w, w, x1 * w, y1 * w, w];
    const cases = [
        // [corners in clip space, expected rectangle] in a 100 x 50 window, padding 2
        [square(-0.5, -0.5, 0.5, 0.5), { x: 23, y: 10, width: 54, height: 30 }],
        [square(-0.5, -0.5, 0.5, 0.5, 2), { x: 23, y: 10, width: 54, height: 30 }],
        [square(0.9, 0.9, 1.5, 1.5), { x: 93, y: 45, width: 7, height: 5 }],
        [square(1.2, -0.5, 1.5, 0.5), null],
        [[0, 0, 1, 0.1, 0.1, -1], { x: 0, y: 0, width: 100, height: 50 }],
    ];
    for (const [corners, expected] of cases) assert.deepEqual(pixelRect(corners, 100, 50, 2), expected, JSON.stringify(corners));
});

test("marked tiles become one rectangle per run in a row, cut at the window's edge", () => {
    // 3 x 2 tiles of 8 pixels over a 20 x 12 window; rows from the bottom.
    const mask = [1, 1, 0, 0, 1, 1];
    assert.deepEqual(tileRuns(mask, 3, 2, 8, 20, 12), [
        { x: 0, y: 0, width: 16, height: 8 },
        { x: 8, y: 8, width: 12, height: 4 },
    ]);
    assert.deepEqual(tileRuns([0, 0, 0], 3, 1, 8, 24, 8), []);
});
