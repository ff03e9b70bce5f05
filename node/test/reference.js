'use strict';
// The committed reference of pictures (tests/data/reference.txt), read for
// the Node package's tests, and the digest of a PNG's header and pixels as
// the reference takes it: decoded here with Node's zlib, independently of
// the library.
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const {pathToFileURL} = require('node:url');
const zlib = require('node:zlib');

const REFERENCE = path.join(__dirname, '..', '..', 'tests', 'data', 'reference.txt');
const READER = path.join(__dirname, '..', '..', 'tests', 'support', 'reference.mjs');
const INTEGER_KINDS = new Set(['int8', 'int16', 'int32', 'int64', 'uint8', 'uint16', 'uint32', 'uint64']);
const SPECIAL = {NaN: NaN, '+Inf': Infinity, '-Inf': -Infinity};

// A text as a Buffer, a plain Uint8Array and, when it is UTF-8, a string.
function textValues(bytes) {
  const values = [bytes, new Uint8Array(bytes)];
  const decoded = new TextDecoder('utf-8', {fatal: true});
  try {
    values.push(decoded.decode(bytes));
  } catch {
    // not UTF-8: bytes only
  }
  return values;
}

// The JavaScript values whose picture is this case's (`textBytes` the
// shared reader's).
function values(kind, rest, textBytes) {
  if (kind === 'absent') return [null];
  if (kind === 'text' || kind === 'repeat') return textValues(Buffer.from(textBytes(kind, rest)));
  if (INTEGER_KINDS.has(kind)) {
    const n = BigInt(rest);
    return Number.isSafeInteger(Number(n)) && BigInt(Number(n)) === n ? [n, Number(n)] : [n];
  }
  if (kind === 'bool') return [rest === 'true'];
  if (kind === 'double' || kind === 'float') {
    const n = rest in SPECIAL ? SPECIAL[rest] : Number(rest);
    // A number that is a safe integer draws as an integer: a float that is
    // whole (1e+06) has no number of its own here, only its text.
    return Number.isSafeInteger(n) && !Object.is(n, -0) ? [rest] : [n];
  }
  throw new Error(`unknown value kind in the reference: ${kind}:${rest}`);
}

// Every case, with the values it is drawn for. The reader is an ES module
// shared with the browser package's tests, so this is asynchronous.
async function cases() {
  const {referenceCases, textBytes} = await import(pathToFileURL(READER).href);
  return referenceCases(fs.readFileSync(REFERENCE, 'latin1'))
    .map((c) => ({...c, values: values(c.kind, c.rest, textBytes)}));
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// SHA-1 of the IHDR chunk's 13 data bytes and the RGBA pixels of an 8-bit
// RGB or RGBA, non-interlaced PNG file.
function pngPixelDigest(file) {
  if (!file.subarray(0, 8).equals(Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]))) throw new Error('no PNG signature');
  let header = null;
  const idat = [];
  for (let at = 8; at + 12 <= file.length;) {
    const length = file.readUInt32BE(at);
    const type = file.toString('latin1', at + 4, at + 8);
    const body = file.subarray(at + 8, at + 8 + length);
    if (zlib.crc32 && zlib.crc32(file.subarray(at + 4, at + 8 + length)) !== file.readUInt32BE(at + 8 + length)) {
      throw new Error(`bad CRC in ${type}`);
    }
    if (type === 'IHDR') header = body;
    if (type === 'IDAT') idat.push(body);
    at += 12 + length;
  }
  const width = header.readUInt32BE(0), height = header.readUInt32BE(4);
  const [depth, colour, , , interlace] = header.subarray(8);
  if (depth !== 8 || (colour !== 2 && colour !== 6) || interlace !== 0) throw new Error('unexpected PNG header');
  const bpp = colour === 2 ? 3 : 4;
  const stride = width * bpp;
  const raw = zlib.inflateSync(Buffer.concat(idat));
  if (raw.length !== height * (stride + 1)) throw new Error('wrong IDAT length');
  const rgba = Buffer.alloc(width * height * 4);
  let above = new Uint8Array(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const row = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = new Uint8Array(stride);
    for (let i = 0; i < stride; i++) {
      const left = i >= bpp ? out[i - bpp] : 0;
      const upperLeft = i >= bpp ? above[i - bpp] : 0;
      const predicted = filter === 0 ? 0 : filter === 1 ? left : filter === 2 ? above[i]
        : filter === 3 ? (left + above[i]) >> 1 : filter === 4 ? paeth(left, above[i], upperLeft) : NaN;
      if (Number.isNaN(predicted)) throw new Error(`PNG filter type ${filter}`);
      out[i] = (row[i] + predicted) & 0xff;
    }
    for (let x = 0; x < width; x++) {
      const to = (y * width + x) * 4;
      rgba[to] = out[x * bpp];
      rgba[to + 1] = out[x * bpp + 1];
      rgba[to + 2] = out[x * bpp + 2];
      rgba[to + 3] = bpp === 4 ? out[x * bpp + 3] : 255;
    }
    above = out;
  }
  return crypto.createHash('sha1').update(header).update(rgba).digest('hex');
}

const sha1 = (data) => crypto.createHash('sha1').update(data).digest('hex');

module.exports = {cases, pngPixelDigest, sha1};
