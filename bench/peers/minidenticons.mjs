// The fastest SVG identicon library we know of, timed on the same values
// as visagen's benchmark: prints the best of several rounds, in ns per SVG.
import { minidenticon } from 'minidenticons';

const values = Array.from({ length: 1024 }, (_, i) => `user-${i}@example.com`);
const rounds = Number(process.argv[2] ?? 5);
let sink = 0;
for (let i = 0; i < 300000; i++) sink += minidenticon(values[i & 1023]).length;  // the JIT's warm-up
let best = Infinity;
for (let r = 0; r < rounds; r++) {
  const n = 300000;
  const start = process.hrtime.bigint();
  for (let i = 0; i < n; i++) sink += minidenticon(values[i & 1023]).length;
  best = Math.min(best, Number(process.hrtime.bigint() - start) / n);
}
if (sink === 0) throw new Error('nothing made');
console.log(best.toFixed(0));
