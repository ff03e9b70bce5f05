// Prints what node-libravatar finds for a federated domain through the DNS
// server at 127.0.0.1:PORT, one a line: "address HOST IPV4" for the avatar
// host of the SRV record, then "SIZE DEFAULT URL" for each URL the library
// builds (the https one last).
"use strict";
const dns = require("dns");
const libravatar = require("libravatar");

const [port, domain] = process.argv.slice(2);
// The library asks the module's resolver; this points it at the test's server.
dns.setServers(["127.0.0.1:" + port]);

(async () => {
  const lines = [];
  for (const d of ["identicon", "404"]) {
    lines.push("64 " + d + " " + await libravatar.get_avatar_url({email: "alice@" + domain, size: 64, default: d}));
  }
  const secure = await libravatar.get_avatar_url({email: "alice@" + domain, size: 64, https: true});
  const host = new URL(lines[0].split(" ")[2]).hostname;
  const [address] = await dns.promises.resolve4(host);
  console.log("address " + host + " " + address);
  for (const line of lines) console.log(line);
  console.log("64 identicon " + secure);
})().catch((error) => { console.error(String(error)); process.exit(1); });
