import { useEffect, useMemo } from "react";
import { useFrame, useThree } from "@react-three/fiber";
import {
    AlwaysStencilFunc,
    BackSide,
    Box3,
    BufferAttribute,
    BufferGeometry,
    Color,
    CustomBlending,
    DepthStencilFormat,
    DepthTexture,
    DoubleSide,
    EqualStencilFunc,
    FrontSide,
    LessEqualDepth,
    LinearFilter,
    Matrix4,
    Mesh,
    NearestFilter,
    OneFactor,
    OneMinusSrcAlphaFactor,
    OrthographicCamera,
    ReplaceStencilOp,
    ShaderMaterial,
    SRGBColorSpace,
    UnsignedInt248Type,
    Vector2,
    WebGLRenderTarget,
} from "three";
import { FullScreenQuad } from "three/examples/jsm/postprocessing/Pass.js";
import { appendMeshState, appendViewState, pixelRect, quadVertices, statesDiffer, tileRuns } from "../logic/layers.js";
import { ANIMATED_LAYER } from "./layers.js";

// Draws the scene in two layers. Most of the scene stands still for long
// stretches: the frame, the console and its controls, the mountains. Their
// picture is drawn once, multisampled as the canvas used to be, and kept; each
// frame then draws only the animated parts (sky, clouds, owl, plants) over a
// copy of it, and smooths the animated parts' outlines. Shading the still
// parts was most of a frame's work where the GL runs in software.
//
// The still picture is drawn again whenever anything about a still part
// changes (position, size, colour, shader inputs, the view or the lights), so
// the controls look exactly as before while they move. While anything
// transparent shows (the manual), the whole scene is drawn as before.
//
// A frame starts from the still colour and depth (taken at pixel centres)
// where still parts cover pixels wholly. Where they cover a pixel only in part
// (their outlines) and only the sky lies behind, the multisampled colour goes
// over the sky weighted by its coverage, as multisampling gave; where a moving
// part lies at such a pixel, the moving part shows there whole.

const SAMPLES = 4;
const KEEP_MULTISAMPLED_FRAMES = 120; // frames the multisampled buffers are kept unused
const WHOLE = 2, OUTLINE = 1; // stencil marks of the base
const TILE = 8; // outline tiles, in pixels
const EDGE_PAD = 2; // outline pixels lie within a pixel of a mesh's projected box

const quadVertex = /* glsl */ `void main() { gl_Position = vec4(position, 1.0); }`;

// Still picture -> the colour a frame starts from: the still colour where
// still parts cover a pixel wholly, the background colour elsewhere.
const baseFragment = /* glsl */ `
uniform sampler2D uStill;
uniform vec4 uBackground;
void main() {
    vec4 still = texelFetch(uStill, ivec2(gl_FragCoord.xy), 0);
    gl_FragColor = still.a == 1.0 ? vec4(still.rgb, 1.0) : uBackground;
}`;

// Marks (in the stencil) the pixels that still parts cover wholly (WHOLE) or
// in part (OUTLINE).
const markFragment = /* glsl */ `
uniform sampler2D uStill;
uniform bool uWhole;
void main() {
    float coverage = texelFetch(uStill, ivec2(gl_FragCoord.xy), 0).a;
    if (uWhole ? coverage != 1.0 : coverage == 0.0 || coverage == 1.0) discard;
    gl_FragColor = vec4(0.0);
}`;

// One texel per tile: whether any pixel of the tile is covered in part.
const tileMaskFragment = /* glsl */ `
uniform sampler2D uStill;
void main() {
    ivec2 size = textureSize(uStill, 0);
    ivec2 origin = ivec2(gl_FragCoord.xy) * ${TILE};
    float marked = 0.0;
    for (int y = 0; y < ${TILE}; ++y)
        for (int x = 0; x < ${TILE}; ++x) {
            float a = texelFetch(uStill, min(origin + ivec2(x, y), size - 1), 0).a;
            marked = max(marked, a > 0.0 && a < 1.0 ? 1.0 : 0.0);
        }
    gl_FragColor = vec4(marked);
}`;

// The outlines over the animated layer, drawn on tiles at the far plane: so
// only where the animated layer drew nothing but its backdrop (which writes no
// depth), and, by the stencil, only at the marked pixels.
const outlineFragment = /* glsl */ `
uniform sampler2D uStill;
void main() {
    gl_FragColor = texelFetch(uStill, ivec2(gl_FragCoord.xy), 0);
}`;

// Edge smoothing of the animated parts' outlines (a short FXAA).
const smoothFragment = /* glsl */ `
uniform sampler2D uFrame;
uniform vec2 uTexel;
float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
float lumaAt(ivec2 p) { return luma(texelFetch(uFrame, clamp(p, ivec2(0), textureSize(uFrame, 0) - 1), 0).rgb); }
void main() {
    // Too little contrast with the four neighbours for an outline: keep the
    // pixel, and skip the rest (most pixels stop here).
    ivec2 p = ivec2(gl_FragCoord.xy);
    float lC = lumaAt(p), lN = lumaAt(p + ivec2(0, 1)), lS = lumaAt(p - ivec2(0, 1));
    float lE = lumaAt(p + ivec2(1, 0)), lW = lumaAt(p - ivec2(1, 0));
    float lo = min(lC, min(min(lN, lS), min(lE, lW))), hi = max(lC, max(max(lN, lS), max(lE, lW)));
    if (hi - lo < max(1.0 / 32.0, hi / 8.0)) discard;

    // The luma at the pixel's corners is the mean of the four pixels that
    // meet there (luma is linear): four more fetches instead of four
    // filtered samples, which cost far more where the GL runs in software.
    vec2 uv = gl_FragCoord.xy * uTexel;
    float lNW = 0.25 * (lC + lW + lS + lumaAt(p + ivec2(-1, -1)));
    float lNE = 0.25 * (lC + lE + lS + lumaAt(p + ivec2(1, -1)));
    float lSW = 0.25 * (lC + lW + lN + lumaAt(p + ivec2(-1, 1)));
    float lSE = 0.25 * (lC + lE + lN + lumaAt(p + ivec2(1, 1)));
    float lM = lC;
    float lMin = min(lM, min(min(lNW, lNE), min(lSW, lSE)));
    float lMax = max(lM, max(max(lNW, lNE), max(lSW, lSE)));
    vec2 dir = vec2(-((lNW + lNE) - (lSW + lSE)), (lNW + lSW) - (lNE + lSE));
    float reduce = max((lNW + lNE + lSW + lSE) * (0.25 / 8.0), 1.0 / 128.0);
    dir = clamp(dir / (min(abs(dir.x), abs(dir.y)) + reduce), vec2(-8.0), vec2(8.0)) * uTexel;
    vec3 a = 0.5 * (texture2D(uFrame, uv + dir * (1.0 / 3.0 - 0.5)).rgb + texture2D(uFrame, uv + dir * (2.0 / 3.0 - 0.5)).rgb);
    vec3 b = a * 0.5 + 0.25 * (texture2D(uFrame, uv - dir * 0.5).rgb + texture2D(uFrame, uv + dir * 0.5).rgb);
    float lB = luma(b);
    gl_FragColor = vec4(lB < lMin || lB > lMax ? a : b, 1.0);
}`;

// A render target that holds colour as the canvas does: shaders write
// display-encoded colour into it (three treats XR targets like the canvas).
function displayTarget({ samples = 0, depth = true, depthTexture = false, filter = NearestFilter } = {}) {
    const target = new WebGLRenderTarget(1, 1, { samples, depthBuffer: depth, stencilBuffer: depth, minFilter: filter, magFilter: filter, generateMipmaps: false });
    if (depthTexture) {
        target.depthTexture = new DepthTexture(1, 1, UnsignedInt248Type);
        target.depthTexture.format = DepthStencilFormat;
    }
    target.texture.colorSpace = SRGBColorSpace;
    target.texture.internalFormat = "RGBA8";
    target.isXRRenderTarget = true;
    return target;
}

// Rectangles drawn as one mesh; the vertices are replaced as the rectangles change.
function rectMesh(material) {
    const geometry = new BufferGeometry();
    geometry.setAttribute("position", new BufferAttribute(new Float32Array(0), 3));
    const mesh = new Mesh(geometry, material);
    mesh.frustumCulled = false;
    mesh.setRects = (vertices) => {
        let attribute = geometry.getAttribute("position");
        if (attribute.array.length < vertices.length) {
            attribute = new BufferAttribute(new Float32Array(Math.max(vertices.length, 2 * attribute.array.length)), 3);
            geometry.setAttribute("position", attribute);
        }
        attribute.array.set(vertices);
        attribute.needsUpdate = true;
        geometry.setDrawRange(0, vertices.length / 3);
        return vertices.length > 0;
    };
    return mesh;
}

function makeLayers() {
    const still = displayTarget({ depth: false });
    const base = displayTarget({ depthTexture: true });
    const frame = displayTarget({ filter: LinearFilter });
    const tileMask = new WebGLRenderTarget(1, 1, { depthBuffer: false, minFilter: NearestFilter, magFilter: NearestFilter, generateMipmaps: false });
    const stillUniform = { value: still.texture };
    const quad = (parameters) => new FullScreenQuad(new ShaderMaterial({ vertexShader: quadVertex, ...parameters }));

    const baseQuad = quad({
        fragmentShader: baseFragment,
        uniforms: { uStill: stillUniform, uBackground: { value: [0, 0, 0, 0] } },
        depthTest: false,
        depthWrite: false,
    });
    const mark = (mark) =>
        quad({
            fragmentShader: markFragment,
            uniforms: { uStill: stillUniform, uWhole: { value: mark === WHOLE } },
            colorWrite: false,
            depthTest: false,
            depthWrite: false,
            stencilWrite: true,
            stencilFunc: AlwaysStencilFunc,
            stencilRef: mark,
            stencilZPass: ReplaceStencilOp,
        });
    const markWholeQuad = mark(WHOLE);
    const markOutlineQuad = mark(OUTLINE);
    // The depth of the still parts at pixel centres, where they cover pixels wholly.
    const depthMaterials = [FrontSide, BackSide, DoubleSide].map(
        (side) =>
            new ShaderMaterial({
                vertexShader: /* glsl */ `void main() { gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0); }`,
                fragmentShader: /* glsl */ `void main() { gl_FragColor = vec4(0.0); }`,
                side,
                colorWrite: false,
                stencilWrite: true,
                stencilFunc: EqualStencilFunc,
                stencilRef: WHOLE,
            })
    );
    const tileMaskQuad = quad({ fragmentShader: tileMaskFragment, uniforms: { uStill: stillUniform }, depthTest: false, depthWrite: false });
    const outlines = rectMesh(
        new ShaderMaterial({
            vertexShader: quadVertex,
            fragmentShader: outlineFragment,
            uniforms: { uStill: stillUniform },
            blending: CustomBlending,
            blendSrc: OneFactor,
            blendDst: OneMinusSrcAlphaFactor,
            depthFunc: LessEqualDepth,
            depthWrite: false,
            stencilWrite: true,
            stencilFunc: EqualStencilFunc,
            stencilRef: OUTLINE,
        })
    );
    const smooth = rectMesh(
        new ShaderMaterial({
            vertexShader: quadVertex,
            fragmentShader: smoothFragment,
            uniforms: { uFrame: { value: frame.texture }, uTexel: { value: new Vector2() } },
            depthTest: false,
            depthWrite: false,
        })
    );

    return {
        multisampled: null,
        framesUnused: 0,
        still,
        base,
        frame,
        tileMask,
        baseQuad,
        markWholeQuad,
        markOutlineQuad,
        depthMaterials,
        materials: [],
        tileMaskQuad,
        outlines,
        smooth,
        rectCamera: new OrthographicCamera(),
        background: new Color(),
        stillState: [],
        state: [],
        stillValid: false,
        meshes: [],
        lights: [],
        edged: [],
        vertices: [],
        smoothTiles: { wide: 0, high: 0, mask: new Uint8Array(0) },
        box: new Box3(),
        corners: new Float64Array(24),
        viewProjection: new Matrix4(),
        dispose() {
            this.multisampled?.dispose();
            for (const t of [still, base, frame, tileMask]) t.dispose();
            for (const q of [baseQuad, markWholeQuad, markOutlineQuad, tileMaskQuad]) {
                q.material.dispose();
                q.dispose();
            }
            for (const m of depthMaterials) m.dispose();
            for (const m of [outlines, smooth]) {
                m.material.dispose();
                m.geometry.dispose();
            }
        },
    };
}

function showsTransparent(material) {
    return Array.isArray(material) ? material.some(showsTransparent) : material.transparent && material.visible;
}

// A tile mask over the window, all clear.
function clearTiles(tiles, width, height) {
    tiles.wide = Math.ceil(width / TILE);
    tiles.high = Math.ceil(height / TILE);
    if (tiles.mask.length !== tiles.wide * tiles.high) tiles.mask = new Uint8Array(tiles.wide * tiles.high);
    tiles.mask.fill(0);
    return tiles;
}

// Marks the tiles that a rectangle touches.
function markTiles(tiles, r) {
    for (let ty = Math.floor(r.y / TILE); ty < Math.ceil((r.y + r.height) / TILE); ++ty)
        tiles.mask.fill(1, ty * tiles.wide + Math.floor(r.x / TILE), ty * tiles.wide + Math.ceil((r.x + r.width) / TILE));
}

// Copies colour (and depth and stencil) between two framebuffers of the same
// size, keeping three's record of the bound framebuffers true.
function blit(gl, from, to, width, height, withDepth) {
    const g = gl.getContext();
    const framebuffer = (target) => {
        if (!target) return null;
        // three makes a target's framebuffer when it is first drawn into.
        if (!gl.properties.get(target).__webglFramebuffer) gl.setRenderTarget(target);
        return gl.properties.get(target).__webglFramebuffer;
    };
    const read = framebuffer(from), draw = framebuffer(to);
    gl.state.bindFramebuffer(g.READ_FRAMEBUFFER, read);
    gl.state.bindFramebuffer(g.DRAW_FRAMEBUFFER, draw);
    const mask = g.COLOR_BUFFER_BIT | (withDepth ? g.DEPTH_BUFFER_BIT | g.STENCIL_BUFFER_BIT : 0);
    g.blitFramebuffer(0, 0, width, height, 0, 0, width, height, mask, g.NEAREST);
    gl.state.bindFramebuffer(g.READ_FRAMEBUFFER, null);
}

export default function LayeredRenderer() {
    const { gl, scene, camera, raycaster } = useThree();
    const layers = useMemo(makeLayers, []);
    useEffect(() => () => layers.dispose(), [layers]);
    // The pointer plane and the animated parts live on other layers but still take pointer events.
    useEffect(() => raycaster.layers.enableAll(), [raycaster]);

    // Multisampled buffers as large as the canvas: they are needed only while
    // the still parts change, so they go when unused for a while.
    function multisampled(L, width, height) {
        L.framesUnused = 0;
        L.multisampled ??= displayTarget({ samples: SAMPLES });
        L.multisampled.setSize(width, height);
        return L.multisampled;
    }

    // The whole scene, multisampled as the canvas used to be.
    function drawWhole(L, width, height) {
        camera.layers.set(0);
        camera.layers.enable(ANIMATED_LAYER);
        const target = multisampled(L, width, height);
        gl.setRenderTarget(target);
        gl.render(scene, camera);
        blit(gl, target, null, width, height, false);
    }

    // The still parts alone, then what each frame starts from.
    function drawStill(L, width, height) {
        const clear = gl.getClearColor(new Color());
        const clearAlpha = gl.getClearAlpha();
        const background = scene.background;
        // Coverage goes into alpha: clear to transparent, and draw no background.
        scene.background = null;
        gl.setClearColor(0x000000, 0);
        gl.autoClear = true;
        camera.layers.set(0);
        const target = multisampled(L, width, height);
        gl.setRenderTarget(target);
        gl.render(scene, camera);
        blit(gl, target, L.still, width, height, false);
        gl.setClearColor(clear, clearAlpha);
        scene.background = background;

        const rgb = background ? background.getRGB(L.background, SRGBColorSpace) : null;
        L.baseQuad.material.uniforms.uBackground.value = rgb ? [rgb.r, rgb.g, rgb.b, 1] : [0, 0, 0, 0];
        gl.setRenderTarget(L.base);
        L.baseQuad.render(gl);
        gl.autoClear = false;
        L.markWholeQuad.render(gl);
        L.markOutlineQuad.render(gl);
        L.materials.length = 0;
        for (const mesh of L.meshes) {
            L.materials.push(mesh.material);
            mesh.material = L.depthMaterials[[].concat(mesh.material)[0].side] ?? L.depthMaterials[0];
        }
        scene.background = null;
        gl.render(scene, camera);
        scene.background = background;
        L.meshes.forEach((mesh, i) => (mesh.material = L.materials[i]));

        // Which tiles hold outlines: only those are composited in each frame.
        gl.setRenderTarget(L.tileMask);
        L.tileMaskQuad.render(gl);
        const tilesWide = L.tileMask.width, tilesHigh = L.tileMask.height;
        const pixels = new Uint8Array(4 * tilesWide * tilesHigh);
        gl.readRenderTargetPixels(L.tileMask, 0, 0, tilesWide, tilesHigh, pixels);
        const mask = new Uint8Array(tilesWide * tilesHigh);
        for (let i = 0; i < mask.length; ++i) mask[i] = pixels[4 * i] > 0 ? 1 : 0;
        L.outlines.setRects(quadVertices(tileRuns(mask, tilesWide, tilesHigh, TILE, width, height), width, height, 1, L.vertices));
    }

    function drawLayered(L, width, height) {
        const state = L.state;
        state.length = 0;
        appendViewState(state, camera, L.lights);
        for (const mesh of L.meshes) appendMeshState(state, mesh);
        if (!L.stillValid || statesDiffer(state, L.stillState)) {
            drawStill(L, width, height);
            [L.stillState, L.state] = [L.state, L.stillState];
            L.stillValid = true;
        } else if (L.multisampled && ++L.framesUnused > KEEP_MULTISAMPLED_FRAMES) {
            L.multisampled.dispose();
            L.multisampled = null;
        }

        // A frame: the base, the animated layer, the still parts' outlines over it.
        blit(gl, L.base, L.frame, width, height, true);
        gl.setRenderTarget(L.frame);
        gl.autoClear = false;
        scene.background = null;
        camera.layers.set(ANIMATED_LAYER);
        gl.render(scene, camera);
        gl.render(L.outlines, L.rectCamera);

        // To the canvas, with the animated parts' outlines smoothed.
        blit(gl, L.frame, null, width, height, false);
        gl.setRenderTarget(null);
        if (L.smooth.setRects(quadVertices(animatedRects(L, width, height), width, height, 0, L.vertices))) gl.render(L.smooth, L.rectCamera);
    }

    // The screen rectangles that the meshes of the animated parts with outlines can cover.
    function animatedRects(L, width, height) {
        const e = L.viewProjection.multiplyMatrices(camera.projectionMatrix, camera.matrixWorldInverse).elements;
        const corners = L.corners;
        const tiles = clearTiles(L.smoothTiles, width, height);
        const addMesh = (mesh) => {
            if (!mesh.isMesh) return;
            if (!mesh.geometry.boundingBox) mesh.geometry.computeBoundingBox();
            L.box.copy(mesh.geometry.boundingBox).applyMatrix4(mesh.matrixWorld);
            if (L.box.isEmpty()) return;
            for (let i = 0; i < 8; ++i) {
                const x = i & 1 ? L.box.max.x : L.box.min.x, y = i & 2 ? L.box.max.y : L.box.min.y, z = i & 4 ? L.box.max.z : L.box.min.z;
                corners[3 * i] = e[0] * x + e[4] * y + e[8] * z + e[12];
                corners[3 * i + 1] = e[1] * x + e[5] * y + e[9] * z + e[13];
                corners[3 * i + 2] = e[3] * x + e[7] * y + e[11] * z + e[15];
            }
            const r = pixelRect(corners, width, height, EDGE_PAD);
            if (r) markTiles(tiles, r);
        };
        for (const part of L.edged) part.traverseVisible(addMesh);
        // Overlapping rectangles would smooth a pixel more than once: they are merged into tiles.
        return tileRuns(tiles.mask, tiles.wide, tiles.high, TILE, width, height);
    }

    useFrame(() => {
        const L = layers;
        const width = gl.domElement.width;
        const height = gl.domElement.height;
        if (L.still.width !== width || L.still.height !== height) {
            for (const t of [L.still, L.base, L.frame]) t.setSize(width, height);
            L.tileMask.setSize(Math.ceil(width / TILE), Math.ceil(height / TILE));
            L.smooth.material.uniforms.uTexel.value.set(1 / width, 1 / height);
            L.stillValid = false;
        }

        scene.updateMatrixWorld();
        camera.updateMatrixWorld();
        const sceneAutoUpdate = scene.matrixWorldAutoUpdate;
        const cameraLayers = camera.layers.mask;
        const autoClear = gl.autoClear;
        const background = scene.background;
        scene.matrixWorldAutoUpdate = false;

        // What is there this frame: the still meshes, the lights (which light
        // every layer), the animated parts whose outlines need smoothing, and
        // whether anything transparent shows.
        L.meshes.length = 0;
        L.lights.length = 0;
        L.edged.length = 0;
        let transparentShows = false;
        scene.traverseVisible((o) => {
            if (o.isLight) {
                o.layers.enableAll();
                L.lights.push(o);
            }
            if (o.isMesh && (o.layers.mask & 1) !== 0) L.meshes.push(o);
            if (o.isMesh && (o.layers.mask & (1 | (1 << ANIMATED_LAYER))) !== 0 && showsTransparent(o.material)) transparentShows = true;
            if (o.userData.animatedPart?.smoothEdges) L.edged.push(o);
        });

        const layered =
            gl.capabilities.isWebGL2 && !transparentShows && (background === null || background.isColor) && !scene.userData.drawWholeScene;
        try {
            if (layered) drawLayered(L, width, height);
            else drawWhole(L, width, height);
        } finally {
            camera.layers.mask = cameraLayers;
            gl.autoClear = autoClear;
            scene.background = background;
            scene.matrixWorldAutoUpdate = sceneAutoUpdate;
            gl.setRenderTarget(null);
        }
    }, 1);

    return null;
}
