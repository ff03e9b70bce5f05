'use strict';
// For node-gyp (binding.gyp): builds the visagen library of the repository
// around this package position-independent (tools/pic_library.sh) into
// build/node-library at the repository's top, and prints what the addon
// links (pkg-config --static --libs), or its include directory with
// --include. The repository's own CMake build does not use this: it builds
// the addon itself.
const {execFileSync} = require('node:child_process');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');
const build = process.env.VISAGEN_LIBRARY_BUILD || path.join(root, 'build', 'node-library');

if (process.argv[2] === '--include') {
  console.log(path.join(root, 'include'));
} else {
  const prefix = execFileSync('bash', [path.join(root, 'tools', 'pic_library.sh'), build],
                              {encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit']}).trim();
  const env = {...process.env, PKG_CONFIG_PATH: path.join(prefix, 'lib', 'pkgconfig')};
  process.stdout.write(execFileSync('pkg-config', ['--static', '--libs', 'visagen'], {env, encoding: 'utf8'}));
}
