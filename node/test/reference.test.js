'use strict';
// Every case of the committed reference, drawn through the Node package:
// the same hash, SVG bytes and PNG pixels as the C++ library pinned.
const assert = require('node:assert/strict');
const path = require('node:path');
const {before, test} = require('node:test');

const visagen = require(process.env.VISAGEN_NODE_PACKAGE || path.join(__dirname, '..'));
const {cases, pngPixelDigest, sha1} = require('./reference.js');

let CASES;
before(async () => {
  CASES = await cases();
});

function kindOf(value) {
  return value === null ? 'null' : value instanceof Buffer ? 'Buffer' : value instanceof Uint8Array ? 'Uint8Array'
    : typeof value;
}

// The same file need not be decoded again: a text drawn as a string, a
// Buffer and a Uint8Array gives the same bytes three times, or it differs.
const decoded = new Map();
function pixelDigest(file) {
  const key = sha1(file);
  if (!decoded.has(key)) decoded.set(key, pngPixelDigest(file));
  return decoded.get(key);
}

function drawn(c, value) {
  const fields = c.line.split(' ').slice(0, 3);
  try {
    const svg = sha1(visagen.svg(value, c.size, c.style));
    const png = c.png === '-' ? '-' : pixelDigest(visagen.png(value, c.size, c.style));
    return [...fields, visagen.hash(value), 'svg:' + svg, 'png:' + png].join(' ');
  } catch (error) {
    return [...fields, `error:${error.message}`].join(' ');
  }
}

test('the reference has every kind of case', () => {
  assert.ok(CASES.length > 3800);
  const kinds = new Set(CASES.map((c) => c.spec.split(':')[0]));
  for (const kind of ['text', 'repeat', 'int64', 'uint64', 'bool', 'double', 'float', 'absent']) {
    assert.ok(kinds.has(kind), kind);
  }
  const drawnAs = new Set(CASES.flatMap((c) => c.values.map(kindOf)));
  assert.deepEqual([...drawnAs].sort(), ['Buffer', 'Uint8Array', 'bigint', 'boolean', 'null', 'number', 'string']);
});

test('every picture is the pinned one', () => {
  const differing = [];
  for (const c of CASES) {
    for (const value of c.values) {
      const line = drawn(c, value);
      if (line !== c.line) differing.push(`${kindOf(value)}: expected ${c.line}\n     got ${line}`);
    }
  }
  assert.equal(differing.length, 0, `${differing.length} cases differ:\n${differing.slice(0, 20).join('\n')}`);
});

test('the async forms draw on the pool what the plain ones draw', async () => {
  const chosen = CASES.filter((c) => c.size <= 256 && c.png !== '-').slice(0, 1000);
  const svgs = await Promise.all(chosen.map((c) => visagen.svgAsync(c.values[0], c.size, c.style)));
  const pngs = await Promise.all(chosen.map((c) => visagen.pngAsync(c.values[0], c.size, c.style)));
  chosen.forEach((c, i) => {
    assert.equal(sha1(svgs[i]), c.svg, c.line);
    assert.equal(pngPixelDigest(pngs[i]), c.png, c.line);
  });
});
