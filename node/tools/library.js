'use strict';
// For node-gyp (binding.gyp): builds the visagen library of the repository
// around this package position-independent, with CMake, into
// build/node-library at the repository's top, and prints what the addon
// links (pkg-config --static --libs), or its include directory with
// --include. The repository's own CMake build does not use this: it builds
// the addon itself.
const {execFileSync} = require('node:child_process');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');
const build = process.env.VISAGEN_LIBRARY_BUILD || path.join(root, 'build', 'node-library');
const prefix = path.join(build, 'prefix');
const quiet = {stdio: ['ignore', 'ignore', 'inherit']};

if (process.argv[2] === '--include') {
  console.log(path.join(root, 'include'));
} else {
  execFileSync('cmake', ['-S', root, '-B', build, '-DCMAKE_BUILD_TYPE=Release', '-DCMAKE_POSITION_INDEPENDENT_CODE=ON',
                         '-DVISAGEN_BUILD_TESTS=OFF', '-DVISAGEN_BUILD_TOOLS=OFF', '-DVISAGEN_BUILD_SERVER=OFF',
                         '-DVISAGEN_STATIC_PROGRAM=OFF', `-DCMAKE_INSTALL_PREFIX=${prefix}`, '-DCMAKE_INSTALL_LIBDIR=lib'],
               quiet);
  execFileSync('cmake', ['--build', build, '-j', '4'], quiet);
  execFileSync('cmake', ['--install', build], quiet);
  const env = {...process.env, PKG_CONFIG_PATH: path.join(prefix, 'lib', 'pkgconfig')};
  process.stdout.write(execFileSync('pkg-config', ['--static', '--libs', 'visagen'], {env, encoding: 'utf8'}));
}
