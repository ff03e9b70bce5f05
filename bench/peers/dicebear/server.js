// The load benchmark's peer: a fastify server on @dicebear/core with its
// identicon style, /v1/:value.svg?size=N, and /v1/:value.png?size=N with the
// SVG rendered by @resvg/resvg-js (as bench/peers/node_peers.mjs renders it;
// no text in the picture, so no system fonts are loaded), one worker per
// core given in WORKERS (cluster), listening on PORT (0: a free one, the
// same for every worker). Prints "listening on PORT" when every worker is
// ready.
import cluster from "node:cluster";
import Fastify from "fastify";
import { createAvatar } from "@dicebear/core";
import * as identicon from "@dicebear/identicon";
import { Resvg } from "@resvg/resvg-js";

const port = Number(process.env.PORT || 3000);
const workers = Number(process.env.WORKERS || 1);

if (cluster.isPrimary) {
  let ready = 0;
  for (let i = 0; i < workers; ++i) {
    cluster.fork().on("message", (message) => {
      if (message.listening !== undefined && ++ready === workers) console.log("listening on " + message.listening);
    });
  }
} else {
  const app = Fastify({ logger: false });
  app.get("/v1/:file", async (request, reply) => {
    const file = request.params.file;
    const png = file.endsWith(".png");
    if (!png && !file.endsWith(".svg")) return reply.code(404).send("not found\n");
    const size = Number(request.query.size || 200);
    const svg = createAvatar(identicon, { seed: file.slice(0, -4), size }).toString();
    const body = png
      ? new Resvg(svg, { fitTo: { mode: "width", value: size }, font: { loadSystemFonts: false } }).render().asPng()
      : svg;
    return reply
      .header("Content-Type", png ? "image/png" : "image/svg+xml")
      .header("Cache-Control", "public, max-age=31536000, immutable")
      .header("Access-Control-Allow-Origin", "*")
      .send(body);
  });
  await app.listen({ port, host: "127.0.0.1" });
  process.send({ listening: app.server.address().port });
}
