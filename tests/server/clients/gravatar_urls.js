// Prints the avatar URLs that the npm gravatar package builds with its
// base-URL option (cdn), one a line: the size asked for (80 when none), the
// default, the URL. Run with the package's directory as NODE_PATH.
"use strict";
const gravatar = require("gravatar");

const base = process.argv[2];
for (const size of [undefined, 1, 64, 2048]) {
  for (const d of ["identicon", "retro", "404", "blank"]) {
    for (const long of [false, true]) {
      const options = long ? {cdn: base, default: d, rating: "g"} : {cdn: base, d, r: "g"};
      if (size !== undefined) options[long ? "size" : "s"] = String(size);
      console.log([size === undefined ? 80 : size, d, gravatar.url("alice@example.com", options)].join(" "));
    }
  }
}
