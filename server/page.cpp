#include "server/page.hpp"

#include <nettle/base64.h>
#include <nettle/sha2.h>

#include <string>

namespace visagen::server {
namespace {

constexpr std::string_view kStyle = R"(
body { font: 15px/1.4 system-ui, sans-serif; margin: 1.5em auto; max-width: 46em; padding: 0 1em; color: #222; }
h1 { font-size: 1.4em; margin: 0 0 .2em; }
p.lead { margin: 0 0 1em; color: #555; }
form { display: grid; grid-template-columns: max-content 1fr; gap: .4em .8em; align-items: center; }
input[type=text], input[type=number], select { font: inherit; padding: .15em .3em; }
#value { width: 100%; box-sizing: border-box; }
.pictures { display: flex; gap: 1.5em; margin: 1.2em 0; flex-wrap: wrap; }
figure { margin: 0; }
figcaption { font-size: .85em; color: #555; }
img { display: block; image-rendering: pixelated; background: repeating-conic-gradient(#eee 0 25%, #fff 0 50%) 0 0 / 16px 16px; }
.copy { display: grid; grid-template-columns: 1fr max-content; gap: .4em; }
.copy textarea { font: 13px monospace; width: 100%; box-sizing: border-box; resize: none; }
)";

// Builds the canonical URL as the service writes it: the value escaped by
// encodeURIComponent, numbers in their shortest form, colours as rrggbb[aa]
// in lower case.
constexpr std::string_view kScript = R"(
"use strict";
const $ = (id) => document.getElementById(id);
const fields = ["value", "size", "format", "background", "hues", "saturation", "lightness", "padding"];
function number(text) {
  const n = Number(text);
  return text.trim() !== "" && Number.isFinite(n) ? String(n) : text.trim();
}
function colour(text) {
  let c = text.trim().toLowerCase().replace(/^#/, "");
  if (/^[0-9a-f]{3,4}$/.test(c)) c = c.replace(/./g, "$&$&");
  if (/^[0-9a-f]{6}ff$/.test(c)) c = c.slice(0, 6);
  return c;
}
function query() {
  const parts = [];
  const size = number($("size").value);
  if (size !== "" && size !== "200") parts.push("size=" + size);
  const background = colour($("background").value);
  if (background !== "") parts.push("background=" + background);
  const hues = $("hues").value.split(",").map(number).filter((h) => h !== "");
  if (hues.length) parts.push("hues=" + hues.join(","));
  const saturation = number($("saturation").value);
  if (saturation !== "") parts.push("saturation=" + saturation);
  const lightness = $("lightness").value.split(",").map(number).filter((l) => l !== "");
  if (lightness.length) parts.push("lightness=" + lightness.join(","));
  const padding = number($("padding").value);
  if (padding !== "") parts.push("padding=" + padding);
  return parts.length ? "?" + parts.join("&") : "";
}
function path(format) {
  return "/v1/" + encodeURIComponent($("value").value || "alice") + "." + format + query();
}
function update() {
  const size = Math.min(Math.max(parseInt($("size").value, 10) || 200, 1), 1024);
  for (const format of ["svg", "png"]) {
    const img = $(format);
    img.width = size;
    img.height = size;
    img.alt = ($("value").value || "alice") + " as " + format.toUpperCase();
    img.src = path(format);
  }
  const url = location.origin + path($("format").value);
  $("url").textContent = url;
  $("tag").textContent = '<img src="' + url + '" width="' + size + '" height="' + size + '" alt="">';
  const state = new URLSearchParams();
  for (const name of fields) if ($(name).value !== "") state.set(name, $(name).value);
  history.replaceState(null, "", "?" + state.toString());
}
function copy(id) {
  const text = $(id).value;
  const done = () => { $(id + "-copy").textContent = "Copied"; setTimeout(() => { $(id + "-copy").textContent = "Copy"; }, 1200); };
  if (navigator.clipboard && window.isSecureContext) {
    navigator.clipboard.writeText(text).then(done, () => { $(id).select(); document.execCommand("copy"); done(); });
  } else {
    $(id).select();
    document.execCommand("copy");
    done();
  }
}
const initial = new URLSearchParams(location.search);
for (const name of fields) if (initial.has(name)) $(name).value = initial.get(name);
for (const name of fields) $(name).addEventListener("input", update);
$("url-copy").addEventListener("click", () => copy("url"));
$("tag-copy").addEventListener("click", () => copy("tag"));
update();
)";

std::string page() {
  std::string html = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>visagen: try a picture</title>
<style>)";
  html += kStyle;
  html += R"(</style>
</head>
<body>
<h1>visagen</h1>
<p class="lead">Type a value and pick a size, a format and a style: the same value always gives the same picture.</p>
<form autocomplete="off">
<label for="value">Value</label><input type="text" id="value" value="alice" maxlength="1024">
<label for="size">Size (pixels)</label><input type="number" id="size" value="128" min="1" max="4096">
<label for="format">Format to copy</label><select id="format"><option>svg</option><option>png</option></select>
<label for="background">Background</label><input type="text" id="background" placeholder="none, or rrggbb / rrggbbaa">
<label for="hues">Hues (degrees)</label><input type="text" id="hues" placeholder="any, or e.g. 0,120,240">
<label for="saturation">Saturation</label><input type="number" id="saturation" placeholder="0.5" min="0" max="1" step="0.05">
<label for="lightness">Lightness (min,max)</label><input type="text" id="lightness" placeholder="0.4,0.8">
<label for="padding">Padding</label><input type="number" id="padding" placeholder="0.08" min="0" max="0.49" step="0.01">
</form>
<div class="pictures">
<figure><img id="svg" alt=""><figcaption>SVG</figcaption></figure>
<figure><img id="png" alt=""><figcaption>PNG</figcaption></figure>
</div>
<div class="copy">
<textarea id="url" rows="2" readonly aria-label="URL"></textarea><button type="button" id="url-copy">Copy</button>
<textarea id="tag" rows="2" readonly aria-label="img tag"></textarea><button type="button" id="tag-copy">Copy</button>
</div>
<script>)";
  html += kScript;
  html += R"(</script>
</body>
</html>
)";
  return html;
}

// "'sha256-...'" of an inline element's text, as a source list names it.
std::string hashSource(std::string_view text) {
  sha256_ctx context{};
  sha256_init(&context);
  sha256_update(&context, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()));
  std::uint8_t digest[SHA256_DIGEST_SIZE] = {};
  sha256_digest(&context, sizeof digest, digest);
  char encoded[BASE64_ENCODE_RAW_LENGTH(SHA256_DIGEST_SIZE)] = {};
  nettle_base64_encode_raw(encoded, sizeof digest, digest);
  return "'sha256-" + std::string(encoded, sizeof encoded) + "'";
}

std::string policy() {
  return "default-src 'none'; img-src 'self'; style-src " + hashSource(kStyle) + "; script-src " + hashSource(kScript) +
         "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

}  // namespace

std::string_view PageHtml() {
  static const std::string html = page();
  return html;
}

std::string_view PagePolicy() {
  static const std::string text = policy();
  return text;
}

Response PageResponse() {
  Response response;
  response.kind = Response::Kind::page;
  response.contentType = "text/html; charset=utf-8";
  response.policy = PagePolicy();
  response.body = Body::Static(PageHtml());
  return response;
}

}  // namespace visagen::server
