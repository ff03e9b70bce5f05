// The browser package in Node: every reference case, and the mapping of
// JavaScript values, sizes, styles and errors.
//   VISAGEN_WASM_PACKAGE=build/wasm/package VISAGEN_REFERENCE=tests/data/reference.txt node --test wasm/test/
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { checkReference, decodePNG } from './reference_check.mjs';

const packageDir = resolve(process.env.VISAGEN_WASM_PACKAGE ?? 'build/wasm/package');
const visagen = await import(pathToFileURL(`${packageDir}/index.js`).href);
const referenceFile = process.env.VISAGEN_REFERENCE ?? 'tests/data/reference.txt';

test('every reference case has its pinned hash, SVG bytes and PNG pixels', async () => {
  const result = await checkReference(visagen, readFileSync(referenceFile, 'utf8'));
  assert.deepEqual(result.differences, []);
  assert.ok(result.cases > 3000, `${result.cases} cases`);
  assert.equal(result.hashes, result.cases);
  assert.equal(result.svgs, result.cases);
  assert.ok(result.pngs > 3000, `${result.pngs} PNGs`);
});

test('values map to the kinds of the other packages', () => {
  const hashOfText = (text) => visagen.hash(text);
  assert.equal(visagen.hash('abc'), 'a9993e364706816aba3e25717850c26c9cd0d89d');
  assert.equal(visagen.hash(new TextEncoder().encode('abc')), hashOfText('abc'));
  assert.equal(visagen.hash(new TextEncoder().encode('abc').buffer), hashOfText('abc'));
  assert.equal(visagen.hash(42), hashOfText('42'));
  assert.equal(visagen.hash(1234567), hashOfText('1234567'));
  assert.equal(visagen.hash(-0), hashOfText('-0'));
  assert.equal(visagen.hash(0.5), hashOfText('0.5'));
  assert.equal(visagen.hash(1e21), hashOfText('1e+21'));
  assert.equal(visagen.hash(2 ** 53), hashOfText('9.007199254740992e+15'));
  assert.equal(visagen.hash(NaN), hashOfText('NaN'));
  assert.equal(visagen.hash(-Infinity), hashOfText('-Inf'));
  assert.equal(visagen.hash(true), hashOfText('true'));
  assert.equal(visagen.hash(2n ** 64n - 1n), hashOfText('18446744073709551615'));
  assert.equal(visagen.hash(-(2n ** 63n)), hashOfText('-9223372036854775808'));
  assert.equal(visagen.hash(null), hashOfText(''));
  assert.equal(visagen.hash('\uD800'), hashOfText('\uFFFD'));  // a lone surrogate, as TextEncoder writes it
  assert.equal(visagen.svg(42, 64), visagen.svg('42', 64));
  assert.throws(() => visagen.hash(2n ** 64n), RangeError);
  assert.throws(() => visagen.hash(undefined), { name: 'TypeError', message: /not undefined/ });
  assert.throws(() => visagen.hash({}), { name: 'TypeError', message: /not an object/ });
});

test('sizes: the default, the limits and the library\'s messages', async () => {
  assert.equal(visagen.svg('abc'), visagen.svg('abc', 200));
  assert.equal(visagen.svg('abc', 64n), visagen.svg('abc', 64));
  assert.throws(() => visagen.svg('x', 0), { message: 'size must be positive, got 0.000000' });
  assert.throws(() => visagen.svg('x', -1), { message: 'size must be positive, got -1.000000' });
  assert.throws(() => visagen.svg('x', 2 ** 53 + 2), { message: 'size must be at most 9007199254740992, got 9007199254740994' });
  assert.throws(() => visagen.svg('x', 2n ** 53n + 1n), { message: 'size must be at most 9007199254740992, got 9007199254740993' });
  assert.throws(() => visagen.svg('x', 2n ** 70n), { message: /^size must be at most 9007199254740992, got 1180591620717411303424$/ });
  assert.throws(() => visagen.svg('x', 1.5), { name: 'TypeError', message: 'size must be an integer, got 1.5' });
  assert.throws(() => visagen.svg('x', '64'), { name: 'TypeError' });
  assert.match(visagen.svg('x', visagen.MAX_SIZE), /width="9007199254740992"/);
  assert.throws(() => visagen.png('x', visagen.MAX_PNG_SIZE + 1), { message: 'PNG size must be at most 16384, got 16385' });
  const { header } = await decodePNG(visagen.png('x', 1));
  assert.deepEqual([...header.subarray(0, 8)], [0, 0, 0, 1, 0, 0, 0, 1]);
});

test('styles: the fields of the other packages, checked', () => {
  const blue = visagen.svg('abc', 64, { hues: [200], background: '#ffffff', colorSaturation: 0.7, iconPadding: 0.1 });
  assert.match(blue, /^<svg [^>]*><rect width="100%" height="100%" fill="#ffffff"\/>/);
  assert.equal(visagen.svg('abc', 64, { background: [255, 255, 255] }), visagen.svg('abc', 64, { background: 'ffffff' }));
  assert.equal(visagen.svg('abc', 64, {}), visagen.svg('abc', 64));
  assert.equal(visagen.svg('abc', 64, { background: undefined }), visagen.svg('abc', 64));
  assert.notEqual(visagen.svg('abc', 64, { hues: [10] }), visagen.svg('abc', 64, { hues: [200] }));
  assert.throws(() => visagen.svg('abc', 64, { colour: 1 }), { name: 'TypeError', message: 'unknown style field "colour"' });
  assert.throws(() => visagen.svg('abc', 64, { background: '#fff' }), RangeError);
  assert.throws(() => visagen.svg('abc', 64, { background: [1, 2, 300] }), RangeError);
  assert.throws(() => visagen.svg('abc', 64, { colorLightness: [0.5] }), TypeError);
  assert.throws(() => visagen.svg('abc', 64, { colorSaturation: NaN }), { message: 'style: ColorSaturation is not a number' });
  assert.throws(() => visagen.svg('abc', 64, { iconPadding: 0.5 }), { message: 'style: IconPadding must be below 0.5, got 0.5' });
});

test('the library version is the project\'s', () => {
  const packageJson = JSON.parse(readFileSync(`${packageDir}/package.json`, 'utf8'));
  assert.equal(visagen.libraryVersion, packageJson.version);
});
