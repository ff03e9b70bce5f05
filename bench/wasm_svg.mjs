// The browser package's svg() in Node against the native library, side by
// side: rounds alternate between the wasm module, in this process, and
// Google Benchmark's BM_GenerateToSVG of the native build, on the same
// values (user-N@example.com). Prints the median time per call of each and
// their ratio at 64 and 200 px.
//   cmake --workflow --preset wasm && cmake --preset dev && cmake --build build/dev --target visagen_bench
//   node bench/wasm_svg.mjs [build/wasm/package] [build/dev/bin/visagen_bench] [rounds]
import { execFileSync } from 'node:child_process';
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const [packageDir = 'build/wasm/package', bench = 'build/dev/bin/visagen_bench', roundsText = '5'] = process.argv.slice(2);
const visagen = await import(pathToFileURL(resolve(packageDir, 'index.js')).href);
const values = Array.from({ length: 1024 }, (_, i) => `user-${i}@example.com`);
const sizes = [64, 200];

function wasmMicroseconds(size) {
  const calls = 20000;
  let sink = 0;
  const started = process.hrtime.bigint();
  for (let i = 0; i < calls; i++) sink += visagen.svg(values[i % values.length], size).length;
  const elapsed = Number(process.hrtime.bigint() - started) / 1000;
  if (sink === 0) throw new Error('no output');
  return elapsed / calls;
}

function nativeMicroseconds() {
  const out = execFileSync(resolve(bench), ['--benchmark_filter=^BM_GenerateToSVG/(64|200)$', '--benchmark_format=json',
                                            '--benchmark_min_time=0.5'], { encoding: 'utf8' });
  const times = {};
  for (const b of JSON.parse(out).benchmarks) {
    const scale = { ns: 1e-3, us: 1, ms: 1e3 }[b.time_unit];
    times[Number(b.name.split('/')[1])] = b.real_time * scale;
  }
  return times;
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const wasm = { 64: [], 200: [] };
const native = { 64: [], 200: [] };
// Warm-up: the JIT compiles the wrapper and the module's hot paths.
sizes.forEach((s) => wasmMicroseconds(s));
for (let round = 0; round < Number(roundsText); round++) {
  const first = round % 2 === 0;
  const runWasm = () => sizes.forEach((s) => wasm[s].push(wasmMicroseconds(s)));
  const runNative = () => { const t = nativeMicroseconds(); sizes.forEach((s) => native[s].push(t[s])); };
  if (first) { runWasm(); runNative(); } else { runNative(); runWasm(); }
}
for (const s of sizes) {
  const w = median(wasm[s]);
  const n = median(native[s]);
  console.log(`svg ${s} px: wasm in Node ${w.toFixed(2)} us, native ${n.toFixed(2)} us per call: wasm / native ${(w / n).toFixed(2)}`);
}
