// Draws web/icon.png: 512×512 8-bit RGB, a violet diagonal gradient with a
// white kiosk-stand glyph (screen with two cut-out text lines, post, base).
// Deterministic: the same script always gives the same pixels.
// Run: node scripts/make-icon.mjs [output path]
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const out = process.argv[2] || path.join(root, 'web', 'icon.png');
const N = 512;
const FROM = [0xa7, 0x8b, 0xfa];
const TO = [0x7c, 0x3a, 0xed];

// Inside test for a rectangle with round corners of radius r.
function inRound(px, py, x, y, w, h, r) {
  if (px < x || px >= x + w || py < y || py >= y + h) return false;
  const cx = Math.min(Math.max(px, x + r), x + w - r);
  const cy = Math.min(Math.max(py, y + r), y + h - r);
  return (px - cx) ** 2 + (py - cy) ** 2 <= r * r;
}

function glyph(px, py) {
  const screen = inRound(px, py, 128, 120, 256, 184, 36);
  const line1 = inRound(px, py, 171, 168, 138, 36, 18);
  const line2 = inRound(px, py, 171, 228, 90, 36, 18);
  if (screen && !line1 && !line2) return true;
  if (px >= 232 && px < 280 && py >= 304 && py < 368) return true; // post
  return inRound(px, py, 160, 368, 192, 48, 24); // base
}

const SS = 4; // 4×4 samples per pixel for smooth edges
const rows = [];
for (let y = 0; y < N; y++) {
  const row = Buffer.alloc(1 + N * 3); // filter byte 0 (none)
  for (let x = 0; x < N; x++) {
    let hit = 0;
    for (let sy = 0; sy < SS; sy++) {
      for (let sx = 0; sx < SS; sx++) {
        if (glyph(x + (sx + 0.5) / SS, y + (sy + 0.5) / SS)) hit++;
      }
    }
    const a = hit / (SS * SS);
    const t = (x + y) / (2 * (N - 1));
    for (let c = 0; c < 3; c++) {
      const bg = FROM[c] + (TO[c] - FROM[c]) * t;
      row[1 + x * 3 + c] = Math.round(bg * (1 - a) + 255 * a);
    }
  }
  rows.push(row);
}

const crcTable = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

const ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(N, 0);
ihdr.writeUInt32BE(N, 4);
ihdr[8] = 8; // bit depth
ihdr[9] = 2; // colour type: RGB
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', ihdr),
  chunk('IDAT', zlib.deflateSync(Buffer.concat(rows), { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]);
fs.writeFileSync(out, png);
console.log(`${out}: ${png.length} bytes`);
