// visagen for the browser (and any JavaScript with WebAssembly): the same
// pictures, byte for byte, as the visagen C++ library, which visagen_core.wasm
// holds. Values are mapped to the library's kinds as the Node and Python
// packages map them: a string is its UTF-8 bytes, a Uint8Array or an
// ArrayBuffer its bytes, a boolean "true"/"false", a bigint (64 bits) or a
// safe integer its decimal digits, every other number the shortest form of
// a 64-bit float, null the absent value.
import createCore from './visagen_core.mjs';

const wasmUrl = new URL('./visagen_core.wasm', import.meta.url);

async function wasmBytes() {
  if (typeof process === 'object' && process.versions && process.versions.node) {
    const { readFile } = await import('node:fs/promises');
    return readFile(wasmUrl);
  }
  const response = await fetch(wasmUrl);
  if (!response.ok) {
    throw new Error(`visagen: cannot load ${wasmUrl}: ${response.status}`);
  }
  return response.arrayBuffer();
}

const core = await createCore({ wasmBinary: await wasmBytes() });
const encoder = new TextEncoder();
const decoder = new TextDecoder();

/** The largest size: 2 ** 53. */
export const MAX_SIZE = 9007199254740992;
/** The largest PNG size. */
export const MAX_PNG_SIZE = 16384;

function describe(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'an array';
  if (value === undefined) return 'undefined';
  return typeof value === 'object' ? 'an object' : `a ${typeof value}`;
}

// One region of the module's memory for each call's arguments and result
// place, reused (calls never overlap: the module is single-threaded).
let scratchAt = 0;
let scratchSize = 0;
function scratch(size) {
  if (size > scratchSize) {
    if (scratchAt) core._free(scratchAt);
    scratchSize = Math.max(size, 2 * scratchSize, 256);
    scratchAt = core._malloc(scratchSize);
    if (!scratchAt) {
      scratchSize = 0;
      throw new RangeError('out of memory');
    }
  }
  return scratchAt;
}

// A value's bytes written at `at`, which has room for bytesBound(value);
// returns their length. Short ASCII texts (most ids) are copied by hand,
// which is several times faster than TextEncoder for them.
function bytesBound(value) {
  return typeof value === 'string' ? 3 * value.length : value.length;
}
function writeValue(value, at) {
  const heap = core.HEAPU8;
  if (typeof value !== 'string') {
    heap.set(value, at);
    return value.length;
  }
  if (value.length <= 64) {
    let i = 0;
    for (; i < value.length; i++) {
      const c = value.charCodeAt(i);
      if (c >= 0x80) break;
      heap[at + i] = c;
    }
    if (i === value.length) return i;
  }
  return encoder.encodeInto(value, heap.subarray(at, at + 3 * value.length)).written;
}

function numberText(number) {
  if (Number.isSafeInteger(number) && !Object.is(number, -0)) {
    return String(number);
  }
  const at = core._malloc(32);
  try {
    const length = core._visagen_text_form(number, at);
    return decoder.decode(core.HEAPU8.slice(at, at + length));
  } finally {
    core._free(at);
  }
}

const kTwo63 = 2n ** 63n;
const kTwo64 = 2n ** 64n;

// A value as a string (written as UTF-8) or as its bytes.
function valueBytes(value) {
  if (value === null) return '';
  if (typeof value === 'string') return value;
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  if (typeof value === 'number') return numberText(value);
  if (typeof value === 'bigint') {
    if (value < -kTwo63 || value >= kTwo64) {
      throw new RangeError('a bigint value must fit in 64 bits (-(2n ** 63n) to 2n ** 64n - 1n)');
    }
    return value.toString();
  }
  throw new TypeError(
    `value must be a string, Uint8Array, ArrayBuffer, number, bigint, boolean or null, not ${describe(value)}`);
}

const kTwo32 = 4294967296;

// The size as the two 32-bit halves of a 64-bit integer [low, high]; beyond
// 64 bits the library's own words.
function sizeArgument(size) {
  if (size === undefined) return [200, 0];
  if (typeof size === 'bigint') {
    if (size < -kTwo63) throw new Error(`size must be positive, got ${size}.000000`);
    if (size >= kTwo63) throw new Error(`size must be at most ${MAX_SIZE}, got ${size}`);
    return [Number(BigInt.asUintN(32, size)), Number(BigInt.asIntN(32, size >> 32n))];
  }
  if (typeof size !== 'number') throw new TypeError(`size must be an integer, not ${describe(size)}`);
  if (Math.trunc(size) !== size) throw new TypeError(`size must be an integer, got ${size}`);
  if (size < -9223372036854775808) throw new Error(`size must be positive, got ${numberText(size)}`);
  if (size >= 9223372036854775808) throw new Error(`size must be at most ${MAX_SIZE}, got ${numberText(size)}`);
  if (Number.isSafeInteger(size)) {
    const high = Math.floor(size / kTwo32);
    return [size - high * kTwo32, high];
  }
  return sizeArgument(BigInt(size));
}

function styleNumber(value, name) {
  if (typeof value !== 'number') throw new TypeError(`style.${name} must be a number, not ${describe(value)}`);
  return value;
}

function lightness(value, name) {
  if (!Array.isArray(value) || value.length !== 2) {
    throw new TypeError(`style.${name} must be an array of two numbers [min, max]`);
  }
  return [styleNumber(value[0], name), styleNumber(value[1], name)];
}

// "#rrggbb", "#rrggbbaa" (the "#" may be left out) or [r, g, b, a?].
function background(value, name) {
  if (value === null) return null;
  const field = `style.${name}`;
  if (typeof value === 'string') {
    const text = value.startsWith('#') ? value.slice(1) : value;
    if (!/^([0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/.test(text)) {
      throw new RangeError(`${field} must be "#rrggbb" or "#rrggbbaa", got "${value}"`);
    }
    const channels = [];
    for (let i = 0; i < text.length; i += 2) channels.push(parseInt(text.slice(i, i + 2), 16));
    return channels.length === 4 ? channels : [...channels, 255];
  }
  if (Array.isArray(value) && (value.length === 3 || value.length === 4)) {
    for (const channel of value) {
      if (!(typeof channel === 'number' && channel >= 0 && channel <= 255 && Math.trunc(channel) === channel)) {
        throw new RangeError(`${field} channels must be integers from 0 to 255`);
      }
    }
    return value.length === 4 ? [...value] : [...value, 255];
  }
  throw new TypeError(`${field} must be a colour text "#rrggbb[aa]", an array [r, g, b, a?] or null`);
}

const styleFields = {
  colorSaturation: (s, v, n) => { s.cs = styleNumber(v, n); },
  grayscaleSaturation: (s, v, n) => { s.gs = styleNumber(v, n); },
  colorLightness: (s, v, n) => { s.cl = lightness(v, n); },
  grayscaleLightness: (s, v, n) => { s.gl = lightness(v, n); },
  hues: (s, v, n) => {
    if (!Array.isArray(v)) throw new TypeError(`style.${n} must be an array of numbers (degrees)`);
    s.hues = v.map((hue) => styleNumber(hue, n));
  },
  background: (s, v, n) => { s.bg = background(v, n); },
  iconPadding: (s, v, n) => { s.pad = styleNumber(v, n); },
  antiAlias: (s, v, n) => {
    if (typeof v !== 'boolean') throw new TypeError(`style.${n} must be true or false`);
    s.aa = v;
  },
};

// The style as the doubles visagen_draw reads, or null for the default.
function styleArgument(style) {
  if (style === undefined || style === null) return null;
  if (typeof style !== 'object' || Array.isArray(style)) {
    throw new TypeError(`style must be an object, not ${describe(style)}`);
  }
  const s = { cs: 0.5, gs: 0, cl: [0.4, 0.8], gl: [0.3, 0.9], pad: 0.08, bg: null, aa: false, hues: [] };
  for (const key of Object.keys(style)) {
    const set = Object.hasOwn(styleFields, key) ? styleFields[key] : undefined;
    if (set === undefined) throw new TypeError(`unknown style field "${key}"`);
    if (style[key] !== undefined) set(s, style[key], key);
  }
  const bg = s.bg ?? [0, 0, 0, 0];
  return Float64Array.from([s.cs, s.gs, ...s.cl, ...s.gl, s.pad, s.bg ? 1 : 0, ...bg, s.aa ? 1 : 0, s.hues.length,
    ...s.hues]);
}

// The picture as `take` makes it of the module's bytes (which it must copy).
function draw(format, value, size, style, take) {
  const bytes = valueBytes(value);
  const [sizeLow, sizeHigh] = sizeArgument(size);
  const styleDoubles = styleArgument(style);
  const styleBytes = styleDoubles ? styleDoubles.length * 8 : 0;
  // [out: pointer, length][style doubles][value bytes]
  const outAt = scratch(8 + styleBytes + bytesBound(bytes));
  const styleAt = outAt + 8;
  if (styleDoubles) core.HEAPF64.set(styleDoubles, styleAt >> 3);
  const valueAt = styleAt + styleBytes;
  const length = writeValue(bytes, valueAt);
  const status = core._visagen_draw(format, valueAt, length, sizeLow, sizeHigh, styleDoubles ? styleAt : 0, outAt);
  const dataAt = core.HEAPU32[outAt >> 2];
  const picture = core.HEAPU8.subarray(dataAt, dataAt + core.HEAPU32[(outAt >> 2) + 1]);
  try {
    if (status === 2) throw new RangeError('out of memory');
    if (status !== 0) throw new Error(decoder.decode(picture));
    return take(picture);
  } finally {
    if (dataAt !== 0) core._free(dataAt);
  }
}

/** The identicon as one line of SVG text. */
export function svg(value, size, style) {
  return draw(0, value, size, style, (bytes) => decoder.decode(bytes));
}

/** The identicon as the bytes of a PNG file. */
export function png(value, size, style) {
  return draw(1, value, size, style, (bytes) => bytes.slice());
}

/** The 40 lower-case hexadecimal digits of the SHA-1 of the value's text form. */
export function hash(value) {
  const bytes = valueBytes(value);
  const digitsAt = scratch(40 + bytesBound(bytes));
  const length = writeValue(bytes, digitsAt + 40);
  core._visagen_hash(digitsAt + 40, length, digitsAt);
  return decoder.decode(core.HEAPU8.subarray(digitsAt, digitsAt + 40));
}

/** The version of the visagen library inside the module. */
export const libraryVersion = (() => {
  const at = core._malloc(32);
  try {
    return decoder.decode(core.HEAPU8.slice(at, at + core._visagen_version(at)));
  } finally {
    core._free(at);
  }
})();
