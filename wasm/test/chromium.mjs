// The browser package in headless Chromium: serves page.html, the package
// and the reference on a loopback port, lets the page draw every reference
// case, and takes its result (counts and differences) back by POST.
//   node wasm/test/chromium.mjs PACKAGE_DIR REFERENCE_FILE [CHROMIUM]
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const [packageDir, referenceFile, chromium = 'chromium'] = process.argv.slice(2).map((a, i) => (i < 2 ? resolve(a) : a));
const kTypes = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.wasm': 'application/wasm',
                 '.json': 'application/json', '.txt': 'text/plain; charset=utf-8' };
const kTimeoutSeconds = 300;
const sourceRoot = resolve(here, '..', '..');
const kSourceFiles = ['/wasm/test/reference_check.mjs', '/tests/support/reference.mjs'];

function fileFor(path) {
  if (path === '/') return join(here, 'page.html');
  if (path === '/reference.txt') return referenceFile;
  // The check and the reader it imports, at their places in the source
  // tree, so that the import between them resolves as it does in Node.
  if (kSourceFiles.includes(path)) return join(sourceRoot, path);
  if (path.startsWith('/package/')) {
    const file = normalize(join(packageDir, path.slice('/package/'.length)));
    return file.startsWith(packageDir) ? file : null;
  }
  return null;
}

let settle;
const outcome = new Promise((resolveOutcome) => { settle = resolveOutcome; });
const server = createServer((request, response) => {
  const path = new URL(request.url, 'http://127.0.0.1').pathname;
  if (request.method === 'POST' && path === '/result') {
    let body = '';
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => {
      response.end();
      settle(JSON.parse(body));
    });
    return;
  }
  const file = fileFor(path);
  try {
    const data = readFileSync(file);
    response.writeHead(200, { 'content-type': kTypes[extname(file)] ?? 'application/octet-stream' });
    response.end(data);
  } catch {
    response.writeHead(404);
    response.end();
  }
});
await new Promise((ready) => server.listen(0, '127.0.0.1', ready));
const url = `http://127.0.0.1:${server.address().port}/`;

const profile = mkdtempSync(join(tmpdir(), 'visagen-chromium-'));
const browser = spawn(chromium, ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
                                 `--user-data-dir=${profile}`, url],
                        { stdio: ['ignore', 'ignore', 'pipe'], detached: true });
let browserErrors = '';
browser.stderr.on('data', (chunk) => { browserErrors += chunk; });
const exited = new Promise((done) => browser.on('exit', (code) => done({ error: `chromium exited with ${code}` })));
let timer;
const timeout = new Promise((done) => {
  timer = setTimeout(() => done({ error: `no result in ${kTimeoutSeconds} s` }), kTimeoutSeconds * 1000);
});
const result = await Promise.race([outcome, exited, timeout]);
clearTimeout(timer);
// Chromium and its helper processes, which are in its process group (it was
// started detached), all stopped at once: a helper left running would go
// on writing the profile.
const stopped = new Promise((done) => browser.exitCode !== null ? done() : browser.on('exit', done));
try {
  process.kill(-browser.pid, 'SIGKILL');
} catch {
  // the group has already gone
}
await stopped;
server.closeAllConnections();
server.close();
// Removing the profile is retried while the helpers' exits settle; a profile
// that still cannot be removed is a leftover temporary directory, not a
// failure of the pictures.
try {
  rmSync(profile, { recursive: true, force: true, maxRetries: 50, retryDelay: 100 });
} catch (error) {
  console.error(`note: the profile ${profile} was left: ${error.message}`);
}

console.log(JSON.stringify(result, null, 1));
const equal = !result.error && result.differences.length === 0 && result.cases > 3000 &&
              result.hashes === result.cases && result.svgs === result.cases && result.pngs > 3000;
if (!equal && result.error) console.error(browserErrors.slice(-2000));
process.exit(equal ? 0 : 1);
