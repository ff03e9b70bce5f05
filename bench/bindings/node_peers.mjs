// Node's visagen.svg(value, 200) per call, side by side with minidenticons
// and @dicebear/core (its identicon style) and with the C++ library doing
// the same work (Generate + ToSVG at 200 px, BM_GenerateToSVG/200 of
// visagen_bench): ROUNDS rounds in turns on one core (the caller's taskset),
// the median of each, and the package's overhead per call over the library.
// Also visagen.png(value, 64) against the library's BM_GenerateToPNG/64, and
// pngAsync from many calls at once, drawn on the libuv pool.
//
//   bench/bindings/node_peers.sh [ROUNDS]
import {execFileSync} from 'node:child_process';
import {createRequire} from 'node:module';

import {createAvatar} from '@dicebear/core';
import * as identicon from '@dicebear/identicon';
import {minidenticon} from 'minidenticons';

const [mode, rounds, packageDir, bench] = [process.argv[2], Number(process.argv[3]), process.argv[4], process.argv[5]];
const visagen = createRequire(import.meta.url)(packageDir);
const values = Array.from({length: 1024}, (_, i) => `user-${i}@example.com`);  // visagen_bench's values

let sink = 0;
function perCall(draw, calls) {
  const start = process.hrtime.bigint();
  for (let i = 0; i < calls; i++) sink += draw(values[i & 1023]).length;
  return Number(process.hrtime.bigint() - start) / calls / 1000;  // microseconds
}

function libraryTimes() {
  const out = execFileSync(bench, ['--benchmark_filter=^BM_GenerateTo(SVG/200|PNG/64)$', '--benchmark_min_time=0.3',
                                   '--benchmark_format=json'], {encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore']});
  const runs = Object.fromEntries(JSON.parse(out).benchmarks.filter((b) => b.run_type === 'iteration')
    .map((b) => [b.name, b.real_time * {ns: 1e-3, us: 1, ms: 1e3}[b.time_unit]]));
  return [runs['BM_GenerateToSVG/200'], runs['BM_GenerateToPNG/64']];
}

if (mode === 'rounds') {
  const peers = {
    'visagen.svg': (v) => visagen.svg(v, 200),
    minidenticons: (v) => minidenticon(v),
    '@dicebear/core': (v) => createAvatar(identicon, {seed: v, size: 200}).toString(),
  };
  const calls = {'visagen.svg': 200000, minidenticons: 200000, '@dicebear/core': 20000};
  for (const [name, draw] of Object.entries(peers)) perCall(draw, calls[name] / 4);  // the JIT's warm-up
  perCall((v) => visagen.png(v, 64), 200);

  const times = {library: [], 'library png': [], 'visagen.png': [], ...Object.fromEntries(Object.keys(peers).map((n) => [n, []]))};
  for (let r = 0; r < rounds; r++) {
    const [svg, png] = libraryTimes();
    times.library.push(svg);
    times['library png'].push(png);
    for (const [name, draw] of Object.entries(peers)) times[name].push(perCall(draw, calls[name]));
    times['visagen.png'].push(perCall((v) => visagen.png(v, 64), 4000));
  }
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor((list.length - 1) / 2)];
  const m = Object.fromEntries(Object.entries(times).map(([name, list]) => [name, median(list)]));
  const f = (us) => us.toFixed(us < 10 ? 2 : 1).padStart(7);
  console.log(`Per call, median of ${rounds} rounds in turns on one core, values user-N@example.com:`);
  console.log(`  200-px SVG: C++ library ${f(m.library)} us   visagen.svg ${f(m['visagen.svg'])} us ` +
              `(the package adds ${(m['visagen.svg'] - m.library).toFixed(2)} us a call)`);
  console.log(`              minidenticons ${f(m.minidenticons)} us (${(m.minidenticons / m['visagen.svg']).toFixed(2)} ` +
              `times visagen's)   @dicebear/core ${f(m['@dicebear/core'])} us ` +
              `(${(m['@dicebear/core'] / m['visagen.svg']).toFixed(1)} times visagen's)`);
  console.log(`  64-px PNG:  C++ library ${f(m['library png'])} us   visagen.png ${f(m['visagen.png'])} us ` +
              `(the package adds ${(m['visagen.png'] - m['library png']).toFixed(2)} us a call)`);

}

// pngAsync: 20,000 calls in flight at once, drawn by the libuv pool's
// threads (UV_THREADPOOL_SIZE, 4 by default) on the cores taskset allows.
for (const async of mode === 'async' ? [false, true] : []) {
  const start = process.hrtime.bigint();
  const n = 20000;
  if (async) {
    const all = [];
    for (let i = 0; i < n; i++) all.push(visagen.pngAsync(values[i & 1023], 64));
    for (const png of await Promise.all(all)) sink += png.length;
  } else {
    for (let i = 0; i < n; i++) sink += visagen.png(values[i & 1023], 64).length;
  }
  const rate = n / (Number(process.hrtime.bigint() - start) / 1e9);
  console.log(`  64-px PNG, ${async ? 'pngAsync, all in flight' : 'png, one after another'}: ${rate.toFixed(0)} a second`);
}
if (sink === 0) throw new Error('nothing drawn');
