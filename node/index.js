'use strict';
// visagen: deterministic identicons as SVG text or PNG bytes, the same
// pictures as the visagen C++ library draws. The addon beside this file is
// built from src/addon.cpp.
module.exports = require('./visagen.node');
