// Writes a three.js object tree as glTF binary: named nodes, meshes with
// simple PBR materials, and keyframe animations addressed by node name.
import { Document, NodeIO } from "@gltf-transform/core";
import * as THREE from "three";

// mat(colour, options) describes a material; the same object is shared by the meshes that use it.
export function mat(name, color, { roughness = 0.7, metalness = 0, emissive = [0, 0, 0], vertexColors = false } = {}) {
    const c = new THREE.Color(color);
    return { name, color: [c.r, c.g, c.b, 1], roughness, metalness, emissive, vertexColors };
}

// A mesh node: geometry, material description, transform.
export function mesh(name, geometry, material, { p = [0, 0, 0], r = [0, 0, 0], s = [1, 1, 1] } = {}) {
    const m = new THREE.Mesh(geometry, material);
    m.name = name;
    m.position.set(...p);
    m.rotation.set(...r);
    if (typeof s === "number") m.scale.setScalar(s);
    else m.scale.set(...s);
    return m;
}

export function group(name, children = [], { p = [0, 0, 0], r = [0, 0, 0], s = [1, 1, 1] } = {}) {
    const g = new THREE.Group();
    g.name = name;
    g.position.set(...p);
    g.rotation.set(...r);
    if (typeof s === "number") g.scale.setScalar(s);
    else g.scale.set(...s);
    for (const c of children) g.add(c);
    return g;
}

// Paints a geometry with a vertical colour gradient (bottom colour, top colour).
export function verticalGradient(geometry, bottom, top) {
    const pos = geometry.attributes.position;
    geometry.computeBoundingBox();
    const { min, max } = geometry.boundingBox;
    const a = new THREE.Color(bottom);
    const b = new THREE.Color(top);
    const colors = new Float32Array(pos.count * 3);
    for (let i = 0; i < pos.count; ++i) {
        const t = (pos.getY(i) - min.y) / Math.max(1e-6, max.y - min.y);
        const c = a.clone().lerp(b, t);
        colors.set([c.r, c.g, c.b], i * 3);
    }
    geometry.setAttribute("color", new THREE.BufferAttribute(colors, 3));
    return geometry;
}

export async function writeGlb(root, animations = []) {
    const doc = new Document();
    const buffer = doc.createBuffer();
    const scene = doc.createScene(root.name);
    const materials = new Map();
    const nodesByName = new Map();

    const materialFor = (m) => {
        if (!materials.has(m)) {
            const gm = doc
                .createMaterial(m.name)
                .setBaseColorFactor(m.color)
                .setRoughnessFactor(m.roughness)
                .setMetallicFactor(m.metalness)
                .setEmissiveFactor(m.emissive);
            materials.set(m, gm);
        }
        return materials.get(m);
    };

    const accessor = (array, type) => doc.createAccessor().setArray(array).setType(type).setBuffer(buffer);

    const convert = (obj) => {
        const node = doc
            .createNode(obj.name)
            .setTranslation(obj.position.toArray())
            .setRotation(obj.quaternion.toArray())
            .setScale(obj.scale.toArray());
        if (obj.name) nodesByName.set(obj.name, node);
        if (obj.isMesh) {
            const g = obj.geometry;
            const prim = doc
                .createPrimitive()
                .setAttribute("POSITION", accessor(new Float32Array(g.attributes.position.array), "VEC3"))
                .setMaterial(materialFor(obj.material));
            if (!g.attributes.normal) g.computeVertexNormals();
            prim.setAttribute("NORMAL", accessor(new Float32Array(g.attributes.normal.array), "VEC3"));
            if (g.attributes.uv) prim.setAttribute("TEXCOORD_0", accessor(new Float32Array(g.attributes.uv.array), "VEC2"));
            if (g.attributes.color && obj.material.vertexColors)
                prim.setAttribute("COLOR_0", accessor(new Float32Array(g.attributes.color.array), "VEC3"));
            if (g.index) {
                const idx = g.index.array;
                const count = g.attributes.position.count;
                prim.setIndices(accessor(count > 65535 ? new Uint32Array(idx) : new Uint16Array(idx), "SCALAR"));
            }
            node.setMesh(doc.createMesh(obj.name).addPrimitive(prim));
        }
        for (const child of obj.children) node.addChild(convert(child));
        return node;
    };
    scene.addChild(convert(root));

    for (const anim of animations) {
        const a = doc.createAnimation(anim.name);
        for (const ch of anim.channels) {
            const target = nodesByName.get(ch.node);
            if (!target) throw new Error(`animation ${anim.name}: no node ${ch.node}`);
            const type = ch.path === "rotation" ? "VEC4" : "VEC3";
            const sampler = doc
                .createAnimationSampler()
                .setInput(accessor(new Float32Array(ch.times), "SCALAR"))
                .setOutput(accessor(new Float32Array(ch.values), type))
                .setInterpolation(ch.interpolation ?? "LINEAR");
            a.addSampler(sampler);
            a.addChannel(doc.createAnimationChannel().setTargetNode(target).setTargetPath(ch.path).setSampler(sampler));
        }
    }
    return new NodeIO().writeBinary(doc);
}

// Keyframes of a rotation about one axis: angles (radians) at the given times.
export function rotationTrack(node, times, axis, angles, base = [0, 0, 0]) {
    const values = [];
    const e = new THREE.Euler();
    const q = new THREE.Quaternion();
    for (const angle of angles) {
        e.set(base[0] + (axis === "x" ? angle : 0), base[1] + (axis === "y" ? angle : 0), base[2] + (axis === "z" ? angle : 0));
        q.setFromEuler(e);
        values.push(q.x, q.y, q.z, q.w);
    }
    return { node, path: "rotation", times, values };
}

export function vectorTrack(node, path, times, vectors) {
    return { node, path, times, values: vectors.flat() };
}

// Replaces the meshes under a node by one mesh per material, with their
// transforms baked in (fewer draw calls for parts that never move alone).
export function mergeByMaterial(root, name = root.name) {
    root.updateMatrixWorld(true);
    const inverse = root.matrixWorld.clone().invert();
    const byMaterial = new Map();
    root.traverse((o) => {
        if (!o.isMesh) return;
        const g = o.geometry.clone();
        g.applyMatrix4(inverse.clone().multiply(o.matrixWorld));
        for (const key of Object.keys(g.attributes)) if (!["position", "normal", "uv", "color"].includes(key)) g.deleteAttribute(key);
        if (!g.attributes.uv) g.setAttribute("uv", new THREE.Float32BufferAttribute(new Float32Array(g.attributes.position.count * 2), 2));
        if (!byMaterial.has(o.material)) byMaterial.set(o.material, []);
        byMaterial.get(o.material).push(g);
    });
    const merged = new THREE.Group();
    merged.name = name;
    merged.position.copy(root.position);
    merged.quaternion.copy(root.quaternion);
    merged.scale.copy(root.scale);
    let i = 0;
    for (const [material, geometries] of byMaterial) {
        const hasColour = geometries.every((g) => g.attributes.color);
        const out = new THREE.BufferGeometry();
        for (const key of ["position", "normal", "uv", ...(hasColour ? ["color"] : [])]) {
            const size = geometries[0].attributes[key].itemSize;
            const total = geometries.reduce((n, g) => n + g.attributes[key].count, 0);
            const array = new Float32Array(total * size);
            let offset = 0;
            for (const g of geometries) {
                array.set(g.attributes[key].array, offset);
                offset += g.attributes[key].array.length;
            }
            out.setAttribute(key, new THREE.BufferAttribute(array, size));
        }
        const indices = [];
        let base = 0;
        for (const g of geometries) {
            const count = g.attributes.position.count;
            if (g.index) for (const i of g.index.array) indices.push(base + i);
            else for (let i = 0; i < count; ++i) indices.push(base + i);
            base += count;
        }
        out.setIndex(indices);
        const m = new THREE.Mesh(out, material);
        m.name = byMaterial.size === 1 ? `${name}Mesh` : `${name}Mesh${++i}`;
        merged.add(m);
    }
    return merged;
}
