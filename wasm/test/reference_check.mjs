// Draws every case of the committed reference (tests/data/reference.txt)
// through the browser package and compares: the value's hash, the SHA-1 of
// the SVG bytes and, up to 1024 px, the SHA-1 of the PNG's IHDR fields and
// decoded RGBA pixels. Only web APIs (TextEncoder, DecompressionStream,
// crypto.subtle), so that Node and the browser run the same check.

import { referenceCases, textBytes } from '../../tests/support/reference.mjs';

const encoder = new TextEncoder();
// Node 18 has Web Crypto only as node:crypto's webcrypto.
const subtle = globalThis.crypto?.subtle ?? (await import('node:crypto')).webcrypto.subtle;

function hex(buffer) {
  return Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');
}

async function sha1(...parts) {
  const total = parts.reduce((n, p) => n + p.length, 0);
  const joined = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    joined.set(part, at);
    at += part.length;
  }
  return hex(await subtle.digest('SHA-1', joined));
}

// Bytes as a string when they are UTF-8 (so that strings are tested too),
// else as they are.
function textOrBytes(bytes) {
  try {
    const text = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
    const again = encoder.encode(text);
    if (again.length === bytes.length && again.every((b, i) => b === bytes[i])) return text;
  } catch {
    // not UTF-8
  }
  return bytes;
}

const kDoubles = { NaN: NaN, '+Inf': Infinity, '-Inf': -Infinity, '-0': -0 };

// The JavaScript value of a reference value: its own kind where JavaScript
// has one (64-bit integers as bigints), the text otherwise (float).
export function valueOf(kind, rest) {
  switch (kind) {
    case 'absent':
      return null;
    case 'text':
    case 'repeat':
      return textOrBytes(textBytes(kind, rest));
    case 'int8': case 'int16': case 'int32': case 'uint8': case 'uint16': case 'uint32':
      return Number(rest);
    case 'int64': case 'uint64':
      return BigInt(rest);
    case 'bool':
      return rest === 'true';
    case 'double': {
      // A whole number is drawn by its digits in JavaScript (1000000, not
      // 1e+06, as in the other packages): those cases go as their text.
      const number = rest in kDoubles ? kDoubles[rest] : Number(rest);
      return Number.isSafeInteger(number) && String(number) !== rest ? rest : number;
    }
    case 'float':
      return rest;
    default:
      throw new Error(`unknown value kind in ${kind}:${rest}`);
  }
}

async function inflate(bytes) {
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

const kCrcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = kCrcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// The IHDR fields and the RGBA pixels of an 8-bit RGB or RGBA PNG file;
// throws for a chunk whose CRC is wrong, and (DecompressionStream) for a
// zlib stream whose Adler-32 is.
export async function decodePNG(file) {
  const view = new DataView(file.buffer, file.byteOffset, file.byteLength);
  let header = null;
  const idat = [];
  for (let at = 8; at + 12 <= file.length;) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(...file.subarray(at + 4, at + 8));
    const data = file.subarray(at + 8, at + 8 + length);
    if (crc32(file.subarray(at + 4, at + 8 + length)) !== view.getUint32(at + 8 + length)) {
      throw new Error(`the CRC of ${type} is wrong`);
    }
    if (type === 'IHDR') header = data.slice();
    if (type === 'IDAT') idat.push(data);
    at += 12 + length;
  }
  const width = view.getUint32(16);
  const height = view.getUint32(20);
  const channels = header[9] === 6 ? 4 : 3;
  const rows = await inflate(new Blob(idat));
  const stride = width * channels;
  const pixels = new Uint8Array(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = rows[y * (stride + 1)];
    const line = rows.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = pixels.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? pixels.subarray((y - 1) * stride, y * stride) : new Uint8Array(stride);
    if (filter === 0) {
      out.set(line);
      continue;
    }
    if (filter === 2) {
      for (let x = 0; x < stride; x++) out[x] = (line[x] + up[x]) & 0xff;
      continue;
    }
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? out[x - channels] : 0;
      const b = up[x];
      let predictor = 0;
      if (filter === 1) predictor = a;
      else if (filter === 2) predictor = b;
      else if (filter === 3) predictor = (a + b) >> 1;
      else if (filter === 4) predictor = paeth(a, b, x >= channels ? up[x - channels] : 0);
      out[x] = (line[x] + predictor) & 0xff;
    }
  }
  if (channels === 4) return { header, rgba: pixels };
  const rgba = new Uint8Array(width * height * 4);
  for (let i = 0; i < width * height; i++) {
    rgba.set(pixels.subarray(3 * i, 3 * i + 3), 4 * i);
    rgba[4 * i + 3] = 255;
  }
  return { header, rgba };
}

// Every case of the reference text; returns the counts and the first
// differences.
export async function checkReference(visagen, referenceText) {
  const result = { cases: 0, hashes: 0, svgs: 0, pngs: 0, differences: [] };
  const differ = (line, what, got) => {
    if (result.differences.length < 20) result.differences.push(`${line}: ${what} ${got}`);
  };
  for (const { line, kind, rest, size, style, hash: hashText, svg: pinnedSVG, png: pinnedPNG } of
       referenceCases(referenceText)) {
    const value = valueOf(kind, rest);
    result.cases++;
    const hash = visagen.hash(value);
    if (hash === hashText) result.hashes++;
    else differ(line, 'hash', hash);
    let svgDigest;
    try {
      svgDigest = `svg:${await sha1(encoder.encode(visagen.svg(value, size, style)))}`;
    } catch (error) {
      svgDigest = `svg:error:${error.message}`;
    }
    if (svgDigest === `svg:${pinnedSVG}`) result.svgs++;
    else differ(line, 'svg', svgDigest);
    if (pinnedPNG === '-') continue;
    let pngDigest;
    try {
      const { header, rgba } = await decodePNG(visagen.png(value, size, style));
      pngDigest = `png:${await sha1(header, rgba)}`;
    } catch (error) {
      pngDigest = `png:error:${error.message}`;
    }
    if (pngDigest === `png:${pinnedPNG}`) result.pngs++;
    else differ(line, 'png', pngDigest);
  }
  return result;
}
