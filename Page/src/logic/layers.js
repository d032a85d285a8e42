// Rules of the layered drawing that need no renderer: when the cached picture
// of the scene's still parts must be drawn again, and which part of the window
// a moving object may cover.

// Changes smaller than this (in scene units, colour or intensity) cannot show:
// eased values creep towards their targets for many frames in steps far below
// a hundredth of a pixel or of a colour level.
export const STATE_TOLERANCE = 1e-6;

function appendValue(out, value) {
    if (typeof value === "number") out.push(value);
    else if (typeof value === "boolean") out.push(value ? 1 : 0);
    else if (value == null) out.push(0);
    else if (value.isTexture) out.push(value.id, value.version);
    else if (value.isColor) out.push(value.r, value.g, value.b);
    else if (value.isVector2) out.push(value.x, value.y);
    else if (value.isVector3) out.push(value.x, value.y, value.z);
    else if (value.isVector4 || value.isQuaternion) out.push(value.x, value.y, value.z, value.w);
    else if (value.elements) for (const e of value.elements) out.push(e);
    else if (Array.isArray(value)) for (const v of value) appendValue(out, v);
}

const MATERIAL_FIELDS = ["id", "version", "visible", "opacity", "color", "emissive", "emissiveIntensity", "map"];

function appendMaterialState(out, material) {
    for (const field of MATERIAL_FIELDS) appendValue(out, material[field]);
    if (material.uniforms) for (const key in material.uniforms) appendValue(out, material.uniforms[key].value);
}

// Appends the numbers that decide how a mesh looks: which mesh and material,
// where it is, and the material's colours, maps and shader inputs.
export function appendMeshState(out, mesh) {
    out.push(mesh.id, mesh.geometry.id);
    for (const e of mesh.matrixWorld.elements) out.push(e);
    if (Array.isArray(mesh.material)) for (const material of mesh.material) appendMaterialState(out, material);
    else appendMaterialState(out, mesh.material);
    return out;
}

// Appends what the lights and the camera contribute to every mesh's look.
export function appendViewState(out, camera, lights) {
    for (const e of camera.matrixWorld.elements) out.push(e);
    for (const e of camera.projectionMatrix.elements) out.push(e);
    for (const light of lights) {
        out.push(light.id, light.intensity);
        appendValue(out, light.color);
        for (const e of light.matrixWorld.elements) out.push(e);
        if (light.target) for (const e of light.target.matrixWorld.elements) out.push(e);
    }
    return out;
}

// True when two states differ by more than can be seen.
export function statesDiffer(a, b, tolerance = STATE_TOLERANCE) {
    if (a.length !== b.length) return true;
    for (let i = 0; i < a.length; ++i) if (!(Math.abs(a[i] - b[i]) <= tolerance)) return true;
    return false;
}

// The pixels (origin at the bottom left, as the GL counts them) that a box
// can cover, given its corners in clip coordinates (x, y, w of each, one
// after the other), widened by pad pixels and cut to the window. A corner
// behind the camera gives the whole window; a box wholly outside gives null.
export function pixelRect(corners, width, height, pad) {
    let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    for (let i = 0; i < corners.length; i += 3) {
        const x = corners[i], y = corners[i + 1], w = corners[i + 2];
        if (!(w > 0)) return { x: 0, y: 0, width, height };
        const px = ((x / w + 1) / 2) * width;
        const py = ((y / w + 1) / 2) * height;
        x0 = Math.min(x0, px);
        y0 = Math.min(y0, py);
        x1 = Math.max(x1, px);
        y1 = Math.max(y1, py);
    }
    const left = Math.max(0, Math.floor(x0) - pad);
    const bottom = Math.max(0, Math.floor(y0) - pad);
    const right = Math.min(width, Math.ceil(x1) + pad);
    const top = Math.min(height, Math.ceil(y1) + pad);
    if (right <= left || top <= bottom) return null;
    return { x: left, y: bottom, width: right - left, height: top - bottom };
}

// Rectangles covering the marked tiles of a mask (one byte per tile, rows from
// the bottom), each run of marked tiles in a row merged into one rectangle.
// Tiles are tile pixels square; rectangles are cut to the window.
export function tileRuns(mask, tilesWide, tilesHigh, tile, width, height) {
    const rects = [];
    for (let ty = 0; ty < tilesHigh; ++ty) {
        for (let tx = 0; tx < tilesWide; ) {
            if (!mask[ty * tilesWide + tx]) {
                ++tx;
                continue;
            }
            const start = tx;
            while (tx < tilesWide && mask[ty * tilesWide + tx]) ++tx;
            const x = start * tile, y = ty * tile;
            rects.push({ x, y, width: Math.min(width, tx * tile) - x, height: Math.min(height, y + tile) - y });
        }
    }
    return rects;
}

// Two triangles per rectangle in clip space at depth z, as x, y, z triples.
export function quadVertices(rects, width, height, z, out = []) {
    out.length = 0;
    for (const r of rects) {
        const x0 = (r.x / width) * 2 - 1, x1 = ((r.x + r.width) / width) * 2 - 1;
        const y0 = (r.y / height) * 2 - 1, y1 = ((r.y + r.height) / height) * 2 - 1;
        out.push(x0, y0, z, x1, y0, z, x1, y1, z, x0, y0, z, x1, y1, z, x0, y1, z);
    }
    return out;
}
