// The JavaScript peers of bench/side_by_side.sh, timed as that script times
// visagen: a new value on every call, out of 100,000 distinct ones.
//
//   node node_peers.mjs dicebear-png|minidenticons-svg SIZES MS FIRST
//
// dicebear-png: @dicebear/core with the identicon style of
// @dicebear/collection, the SVG rendered to PNG by @resvg/resvg-js at SIZE
// pixels (the picture has no text, so no system fonts are loaded: with them
// every render takes some 4 ms more); minidenticons-svg: minidenticons' SVG
// (it has no size of its own).
// For each size of the comma-separated SIZES: a warm-up, then calls for about
// MS milliseconds, values from number FIRST on; prints "SIZE NS-PER-CALL".
import { createAvatar } from '@dicebear/core';
import { identicon } from '@dicebear/collection';
import { Resvg } from '@resvg/resvg-js';
import { minidenticon } from 'minidenticons';

const [kind, sizeList, msText, firstText] = process.argv.slice(2);
const sizes = sizeList.split(',').map(Number);
const budget = BigInt(Math.round(Number(msText) * 1e6));
// Made beforehand, as visagen's side does: the timing is of the library alone.
const values = Array.from({ length: 100000 }, (_, i) => `user-${i}@example.com`);
let next = Number(firstText);
const value = () => values[next++ % 100000];

const makers = {
  'dicebear-png': (size) => () => {
    const svg = createAvatar(identicon, { seed: value(), size }).toString();
    return new Resvg(svg, { fitTo: { mode: 'width', value: size }, font: { loadSystemFonts: false } }).render().asPng().length;
  },
  'minidenticons-svg': () => () => minidenticon(value()).length,
};
if (!makers[kind]) throw new Error(`unknown peer ${kind}`);

let sink = 0;
for (const size of sizes) {
  const make = makers[kind](size);
  const warmUp = process.hrtime.bigint() + budget / 4n;
  while (process.hrtime.bigint() < warmUp) sink += make();
  let calls = 0;
  const start = process.hrtime.bigint();
  let now = start;
  while (now - start < budget) {
    for (let i = 0; i < 16; i++) sink += make();
    calls += 16;
    now = process.hrtime.bigint();
  }
  console.log(`${size} ${(Number(now - start) / calls).toFixed(0)}`);
}
if (sink === 0) throw new Error('nothing made');
