'use strict';
// visagen: deterministic identicons as SVG text, PNG or WebP bytes, the
// same pictures as the visagen C++ library draws. The addon is built from
// src/addon.cpp: beside this file by the repository's CMake build, or under
// build/Release by node-gyp (npm install in a checkout).
const fs = require('node:fs');
const path = require('node:path');

const beside = path.join(__dirname, 'visagen.node');
module.exports = require(fs.existsSync(beside) ? beside : path.join(__dirname, 'build', 'Release', 'visagen.node'));
