// Image files built in code for the tests: RGBA pixels to PNG or BMP.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

/** An image: width, height and RGBA bytes. */
export function image(width, height, fill = [255, 255, 255, 255]) {
  const data = Buffer.alloc(width * height * 4);
  for (let i = 0; i < width * height; i++) data.set(fill, i * 4);
  return { width, height, data };
}

export function setPixel(img, x, y, rgba) {
  img.data.set(rgba, (y * img.width + x) * 4);
  return img;
}

/** A smooth pattern with some structure, different for each seed. */
export function pattern(width, height, seed = 0) {
  const img = image(width, height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const v = ((x * (3 + seed)) ^ (y * 5)) + seed * 17;
      setPixel(img, x, y, [v & 255, (x * 255 / width) & 255, (y * 255 / height + seed * 40) & 255, 255]);
    }
  }
  return img;
}

export function png(img) {
  const { width, height, data } = img;
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) data.copy(raw, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
                        chunk('IDAT', zlib.deflateSync(raw, { level: 1 })), chunk('IEND', Buffer.alloc(0))]);
}

/** 24-bit BMP (alpha dropped), bottom-up rows padded to 4 bytes. */
export function bmp(img) {
  const { width, height, data } = img;
  const row = (width * 3 + 3) & ~3;
  const buf = Buffer.alloc(54 + row * height);
  buf.write('BM', 0, 'latin1');
  buf.writeUInt32LE(buf.length, 2);
  buf.writeUInt32LE(54, 10);
  buf.writeUInt32LE(40, 14);
  buf.writeInt32LE(width, 18);
  buf.writeInt32LE(height, 22);
  buf.writeUInt16LE(1, 26);
  buf.writeUInt16LE(24, 28);
  buf.writeUInt32LE(row * height, 34);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const s = (y * width + x) * 4, d = 54 + (height - 1 - y) * row + x * 3;
      buf[d] = data[s + 2];
      buf[d + 1] = data[s + 1];
      buf[d + 2] = data[s];
    }
  }
  return buf;
}

/** A fresh folder, removed when the process exits (RANVIQUE_KEEP_TEMP=1 keeps it). */
export function tempDir(prefix = 'ranvique-node-') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  if (process.env.RANVIQUE_KEEP_TEMP !== '1') process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

/** Writes files {name: Buffer} into dir and returns {name: path}. */
export function writeFiles(dir, files) {
  const out = {};
  for (const [name, buf] of Object.entries(files)) {
    out[name] = path.join(dir, name);
    fs.mkdirSync(path.dirname(out[name]), { recursive: true });
    fs.writeFileSync(out[name], buf);
  }
  return out;
}
