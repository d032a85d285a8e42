// Writes a zip archive the way the page bundle needs it: every file deflated
// with a data descriptor (general-purpose bit 3, zero sizes in the local
// header), folder entries stored, fixed time stamps and owners.
import zlib from "node:zlib";

// 2023-06-01 12:00:00 in MS-DOS form, and the same moment as Unix time.
const DOS_TIME = (12 << 11) | (0 << 5) | 0;
const DOS_DATE = ((2023 - 1980) << 9) | (6 << 5) | 1;
const UNIX_TIME = 1685620800;

// "UT" extended time stamp (modification time) and "ux" Unix owner (0, 0): 24 bytes.
function extraField() {
    const b = Buffer.alloc(24);
    b.writeUInt16LE(0x5455, 0);
    b.writeUInt16LE(5, 2);
    b.writeUInt8(1, 4);
    b.writeUInt32LE(UNIX_TIME, 5);
    b.writeUInt16LE(0x7875, 9);
    b.writeUInt16LE(11, 11);
    b.writeUInt8(1, 13);
    b.writeUInt8(4, 14);
    b.writeUInt32LE(0, 15);
    b.writeUInt8(4, 19);
    b.writeUInt32LE(0, 20);
    return b;
}

// entries: [{ name, data }] in archive order; a name ending in "/" is a folder.
export function writeZip(entries) {
    const parts = [];
    const central = [];
    let offset = 0;
    const extra = extraField();
    for (const { name, data } of entries) {
        const isFolder = name.endsWith("/");
        const nameBytes = Buffer.from(name, "utf8");
        const raw = isFolder ? Buffer.alloc(0) : Buffer.from(data);
        const compressed = isFolder ? raw : zlib.deflateRawSync(raw, { level: 9 });
        const crc = isFolder ? 0 : zlib.crc32(raw);
        const flags = isFolder ? 0 : 0x0008;
        const method = isFolder ? 0 : 8;

        const local = Buffer.alloc(30);
        local.writeUInt32LE(0x04034b50, 0);
        local.writeUInt16LE(isFolder ? 10 : 20, 4);
        local.writeUInt16LE(flags, 6);
        local.writeUInt16LE(method, 8);
        local.writeUInt16LE(DOS_TIME, 10);
        local.writeUInt16LE(DOS_DATE, 12);
        // crc and sizes stay zero: they follow in the data descriptor
        local.writeUInt16LE(nameBytes.length, 26);
        local.writeUInt16LE(extra.length, 28);
        parts.push(local, nameBytes, extra, compressed);
        let size = local.length + nameBytes.length + extra.length + compressed.length;
        if (!isFolder) {
            const descriptor = Buffer.alloc(16);
            descriptor.writeUInt32LE(0x08074b50, 0);
            descriptor.writeUInt32LE(crc, 4);
            descriptor.writeUInt32LE(compressed.length, 8);
            descriptor.writeUInt32LE(raw.length, 12);
            parts.push(descriptor);
            size += descriptor.length;
        }

        const record = Buffer.alloc(46);
        record.writeUInt32LE(0x02014b50, 0);
        record.writeUInt16LE((3 << 8) | 30, 4);
        record.writeUInt16LE(isFolder ? 10 : 20, 6);
        record.writeUInt16LE(flags, 8);
        record.writeUInt16LE(method, 10);
        record.writeUInt16LE(DOS_TIME, 12);
        record.writeUInt16LE(DOS_DATE, 14);
        record.writeUInt32LE(crc, 16);
        record.writeUInt32LE(compressed.length, 20);
        record.writeUInt32LE(raw.length, 24);
        record.writeUInt16LE(nameBytes.length, 28);
        record.writeUInt16LE(extra.length, 30);
        record.writeUInt32LE((isFolder ? 0o40755 : 0o100644) * 0x10000 + (isFolder ? 0x10 : 0), 38);
        record.writeUInt32LE(offset, 42);
        central.push(record, nameBytes, extra);
        offset += size;
    }
    const centralDirectory = Buffer.concat(central);
    const end = Buffer.alloc(22);
    end.writeUInt32LE(0x06054b50, 0);
    end.writeUInt16LE(entries.length, 8);
    end.writeUInt16LE(entries.length, 10);
    end.writeUInt32LE(centralDirectory.length, 12);
    end.writeUInt32LE(offset, 16);
    return Buffer.concat([...parts, centralDirectory, end]);
}

// Reads an archive back from its central directory: [{ name, method, flags, data }].
export function readZip(zip) {
    const endAt = zip.length - 22;
    if (zip.readUInt32LE(endAt) !== 0x06054b50) throw new Error("no end-of-central-directory record at the end");
    const count = zip.readUInt16LE(endAt + 10);
    let p = zip.readUInt32LE(endAt + 16);
    const entries = [];
    for (let i = 0; i < count; ++i) {
        if (zip.readUInt32LE(p) !== 0x02014b50) throw new Error(`bad central record ${i}`);
        const flags = zip.readUInt16LE(p + 8);
        const method = zip.readUInt16LE(p + 10);
        const crc = zip.readUInt32LE(p + 16);
        const csize = zip.readUInt32LE(p + 20);
        const usize = zip.readUInt32LE(p + 24);
        const nlen = zip.readUInt16LE(p + 28);
        const elen = zip.readUInt16LE(p + 30);
        const clen = zip.readUInt16LE(p + 32);
        const local = zip.readUInt32LE(p + 42);
        const name = zip.toString("utf8", p + 46, p + 46 + nlen);
        const lnlen = zip.readUInt16LE(local + 26);
        const lelen = zip.readUInt16LE(local + 28);
        const start = local + 30 + lnlen + lelen;
        const body = zip.subarray(start, start + csize);
        const data = method === 8 ? zlib.inflateRawSync(body) : Buffer.from(body);
        if (data.length !== usize || (usize > 0 && zlib.crc32(data) !== crc)) throw new Error(`entry ${name} does not match its record`);
        entries.push({ name, method, flags, data, localHeader: zip.subarray(local, local + 30) });
        p += 46 + nlen + elen + clen;
    }
    return { entries, centralDirectorySize: zip.readUInt32LE(endAt + 12) };
}
