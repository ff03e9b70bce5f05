'use strict';
// The JavaScript face of the library: how JavaScript values map to the
// library's kinds, the style fields, and how failures are thrown.
const assert = require('node:assert/strict');
const path = require('node:path');
const test = require('node:test');

const visagen = require(process.env.VISAGEN_NODE_PACKAGE || path.join(__dirname, '..'));

const ABC = 'a9993e364706816aba3e25717850c26c9cd0d89d';

test('each kind hashes and draws as its text form', () => {
  const cases = [
    ['abc', 'abc'],
    [Buffer.from('abc'), 'abc'],
    [new Uint8Array([97, 98, 99]), 'abc'],
    [new Uint8Array([0, 97, 98, 99, 0]).subarray(1, 4), 'abc'],
    [new Uint8Array([97, 98, 99]).buffer, 'abc'],
    [new Uint8Array(0), ''],
    [new ArrayBuffer(0), ''],
    [structuredClone(new ArrayBuffer(8), {transfer: []}), '\0'.repeat(8)],
    ['\u00e9', Buffer.from([0xc3, 0xa9])],
    ['\ud800', Buffer.from([0xef, 0xbf, 0xbd])],  // a lone surrogate is written as U+FFFD
    [null, ''],
    [true, 'true'],
    [false, 'false'],
    [0, '0'],
    [42, '42'],
    [-7, '-7'],
    [1234567, '1234567'],
    [Number.MAX_SAFE_INTEGER, '9007199254740991'],
    [-Number.MAX_SAFE_INTEGER, '-9007199254740991'],
    [2 ** 53, '9.007199254740992e+15'],
    [1e21, '1e+21'],
    [0.5, '0.5'],
    [-0, '-0'],
    [1 / 3, '0.3333333333333333'],
    [1.5e-7, '1.5e-07'],
    [NaN, 'NaN'],
    [Infinity, '+Inf'],
    [-Infinity, '-Inf'],
    [42n, '42'],
    [-(2n ** 63n), '-9223372036854775808'],
    [2n ** 64n - 1n, '18446744073709551615'],
  ];
  for (const [value, text] of cases) {
    assert.equal(visagen.hash(value), visagen.hash(text), String(value));
    assert.equal(visagen.svg(value, 32), visagen.svg(text, 32), String(value));
    assert.ok(visagen.png(value, 16).equals(visagen.png(text, 16)), String(value));
  }
  assert.equal(visagen.hash('abc'), ABC);
  assert.notEqual(visagen.hash(true), visagen.hash(1));
  assert.notEqual(visagen.hash('Alice'), visagen.hash('alice'));
});

test('values of other kinds are refused', () => {
  for (const value of [undefined, {}, [1], Symbol('s'), () => 1, new Uint16Array([1]), new Date(0)]) {
    assert.throws(() => visagen.svg(value), TypeError);
    assert.throws(() => visagen.hash(value), {name: 'TypeError', message: /^value must be a string, Buffer/});
  }
  for (const value of [2n ** 64n, -(2n ** 63n) - 1n]) {
    assert.throws(() => visagen.hash(value), {name: 'RangeError', message: /must fit in 64 bits/});
  }
});

test('the size defaults to 200 and fails with the library message out of range', () => {
  assert.equal(visagen.svg('alice'), visagen.svg('alice', 200));
  assert.equal(visagen.svg('alice', undefined, {}), visagen.svg('alice', 200n));
  assert.equal(visagen.png('alice').readUInt32BE(16), 200);
  const failures = [
    [0, 'size must be positive, got 0.000000'],
    [-1, 'size must be positive, got -1.000000'],
    [-(2 ** 63), 'size must be positive, got -9223372036854775808.000000'],
    [-1e300, 'size must be positive, got -1e+300'],
    [2 ** 53 + 2, 'size must be at most 9007199254740992, got 9007199254740994'],
    [1e300, 'size must be at most 9007199254740992, got 1e+300'],
    [Infinity, 'size must be at most 9007199254740992, got +Inf'],
    [-(2n ** 63n), 'size must be positive, got -9223372036854775808.000000'],
    [-(2n ** 70n), `size must be positive, got ${-(2n ** 70n)}.000000`],
    [2n ** 70n, `size must be at most 9007199254740992, got ${2n ** 70n}`],
  ];
  for (const [size, message] of failures) {
    assert.throws(() => visagen.svg('alice', size), (error) => {
      assert.equal(error.constructor, Error);
      assert.equal(error.message, message);
      return true;
    }, String(size));
  }
  assert.match(visagen.svg('alice', visagen.MAX_SIZE), /width="9007199254740992"/);
  assert.throws(() => visagen.png('alice', visagen.MAX_PNG_SIZE + 1), {message: 'PNG size must be at most 16384, got 16385'});
  for (const size of [64.5, NaN, '64', true, null]) {
    assert.throws(() => visagen.svg('alice', size), TypeError, String(size));
  }
});

test('every style field changes the picture; the defaults give the plain one', () => {
  const plain = visagen.svg('alice', 64);
  const style = {
    colorSaturation: 0.9,
    grayscaleSaturation: 0.6,
    colorLightness: [0.1, 0.5],
    grayscaleLightness: [0, 0.2],
    hues: [200, 220],
    background: '#fafafa',
    iconPadding: 0.2,
  };
  for (const [name, value] of Object.entries(style)) {
    assert.notEqual(visagen.svg('alice', 64, {[name]: value}), plain, name);
  }
  // Anti-aliasing is the raster's alone.
  assert.equal(visagen.svg('alice', 64, {antiAlias: true}), plain);
  assert.ok(!visagen.png('alice', 64, {antiAlias: true}).equals(visagen.png('alice', 64)));
  assert.ok(!visagen.webp('alice', 64, {antiAlias: true}).equals(visagen.webp('alice', 64)));
  const defaults = {colorSaturation: 0.5, grayscaleSaturation: 0, colorLightness: [0.4, 0.8],
                    grayscaleLightness: [0.3, 0.9], hues: [], background: null, iconPadding: 0.08,
                    antiAlias: false};
  assert.equal(visagen.svg('alice', 64, defaults), plain);
  assert.equal(visagen.svg('alice', 64, {iconPadding: undefined}), plain);
  assert.equal(visagen.svg('alice', 64, null), plain);
  const forms = ['#123456fe', '123456fe', '#123456FE', [0x12, 0x34, 0x56, 0xfe]];
  const pictures = new Set(forms.map((background) => visagen.svg('alice', 32, {background})));
  assert.equal(pictures.size, 1);
  assert.match([...pictures][0], /fill="#123456fe"/);
});

test('bad styles are refused', () => {
  const failures = [
    [{colourSaturation: 0.5}, TypeError, /^unknown style field "colourSaturation"$/],
    [{color_saturation: 0.5}, TypeError, /^unknown style field/],
    [{colorSaturation: '0.5'}, TypeError, /^style.colorSaturation must be a number, not a string$/],
    [{colorSaturation: NaN}, Error, /^style: ColorSaturation is not a number$/],
    [{colorLightness: 0.5}, TypeError, /colorLightness must be an array of two numbers/],
    [{hues: 200}, TypeError, /hues must be an array/],
    [{hues: [200, Infinity]}, Error, /^style: Hues holds a value that is not a finite number$/],
    [{background: '#fff'}, RangeError, /background must be "#rrggbb"/],
    [{background: [256, 0, 0]}, RangeError, /channels must be integers from 0 to 255/],
    [{background: [1.5, 0, 0]}, RangeError, /channels must be integers from 0 to 255/],
    [{background: 0xffffff}, TypeError, /background must be a colour/],
    [{iconPadding: 0.5}, Error, /^style: IconPadding must be below 0.5, got 0.5/],
    [{antiAlias: 1}, TypeError, /^style.antiAlias must be a boolean, not a number$/],
    ['bold', TypeError, /^style must be an object/],
  ];
  for (const [style, type, message] of failures) {
    assert.throws(() => visagen.svg('alice', 64, style), (error) => {
      assert.ok(error instanceof type, `${JSON.stringify(style)}: ${error}`);
      assert.match(error.message, message);
      return true;
    });
  }
});

test('the async forms resolve with a string and a Buffer, and reject every failure', async () => {
  assert.equal(await visagen.svgAsync('alice', 64), visagen.svg('alice', 64));
  const png = await visagen.pngAsync('alice', 64, {background: '#fafafa'});
  assert.ok(Buffer.isBuffer(png));
  assert.ok(png.equals(visagen.png('alice', 64, {background: '#fafafa'})));
  assert.equal(await visagen.svgAsync('alice'), visagen.svg('alice'));
  await assert.rejects(visagen.svgAsync('alice', 0), {message: 'size must be positive, got 0.000000'});
  await assert.rejects(visagen.pngAsync('alice', 16385), {message: 'PNG size must be at most 16384, got 16385'});
  await assert.rejects(visagen.svgAsync(undefined), TypeError);
  await assert.rejects(visagen.pngAsync('alice', 64, {nope: 1}), TypeError);
});

test('the version', () => {
  assert.match(visagen.libraryVersion, /^\d+\.\d+\.\d+$/);
  assert.equal(visagen.libraryVersion, require(path.join(__dirname, '..', 'package.json')).version);
});

// The pixels of the WebP file are held to the PNG's by the library's and the
// Python package's tests; here its frame and size, and the errors.
test('webp: a lossless WebP file of the size asked for', async () => {
  for (const size of [1, 64, 200, 1000]) {
    const file = size === 1000 ? await visagen.webpAsync('alice', size) : visagen.webp('alice', size);
    assert.equal(file.toString('latin1', 0, 4), 'RIFF');
    assert.equal(file.readUInt32LE(4), file.length - 8);
    assert.equal(file.toString('latin1', 8, 16), 'WEBPVP8L');
    assert.equal(file[20], 0x2f);
    const bits = file.readUInt32LE(21);
    assert.deepEqual([(bits & 0x3fff) + 1, ((bits >>> 14) & 0x3fff) + 1], [size, size]);
  }
  assert.ok(visagen.webp('alice', 64, {background: '#fafafa'}).equals(
    await visagen.webpAsync(Buffer.from('alice'), 64, {background: [250, 250, 250]})));
  assert.ok(!visagen.webp('alice', 64).equals(visagen.webp('alicf', 64)));
  assert.throws(() => visagen.webp('alice', visagen.MAX_WEBP_SIZE + 1),
                {constructor: Error, message: 'WebP size must be at most 16383, got 16384'});
  await assert.rejects(visagen.webpAsync('alice', 0), {message: 'size must be positive, got 0.000000'});
});

test('the TypeScript declarations name every style field and function', () => {
  const fs = require('node:fs');
  const declarations = fs.readFileSync(path.join(__dirname, '..', 'index.d.ts'), 'utf8');
  const style = declarations.match(/export interface Style \{([^}]*)\}/)[1];
  const fields = [...style.matchAll(/^\s*(\w+)\?:/gm)].map((m) => m[1]);
  assert.deepEqual(fields.sort(), [...visagen._styleFields].sort());
  const functions = [...declarations.matchAll(/^export function (\w+)\(/gm)].map((m) => m[1]);
  const exported = Object.keys(visagen).filter((k) => typeof visagen[k] === 'function');
  assert.deepEqual(functions.sort(), exported.sort());
});

test('a detached ArrayBuffer holds no bytes', () => {
  const buffer = new ArrayBuffer(4);
  structuredClone(buffer, {transfer: [buffer]});  // detaches it
  assert.equal(buffer.byteLength, 0);
  assert.equal(visagen.hash(buffer), visagen.hash(''));
});
