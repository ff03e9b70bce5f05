// The page's script. It builds the canonical URL as the service writes it:
// the value escaped by encodeURIComponent, numbers in their shortest form,
// colours as rrggbb[aa] in lower case.
"use strict";
const $ = (id) => document.getElementById(id);
const fields = ["value", "size", "format", "background", "hues", "saturation", "lightness", "padding", "antialias"];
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
function query(format) {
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
  // An SVG has no raster to smooth: its one URL leaves this out.
  if ($("antialias").value === "1" && format !== "svg") parts.push("antialias=1");
  return parts.length ? "?" + parts.join("&") : "";
}
function path(format) {
  return "/v1/" + encodeURIComponent($("value").value || "alice") + "." + format + query(format);
}
// Each caption says whether its picture came, and at what size.
for (const format of ["svg", "png", "webp"]) {
  const img = $(format);
  const name = format === "webp" ? "WebP" : format.toUpperCase();
  img.addEventListener("load", () => {
    $(format + "-caption").textContent = name + " " + img.naturalWidth + " \u00d7 " + img.naturalHeight;
  });
  img.addEventListener("error", () => {
    $(format + "-caption").textContent = name + ": refused (open its URL to see why)";
  });
}
function update() {
  const size = Math.min(Math.max(parseInt($("size").value, 10) || 200, 1), 1024);
  for (const format of ["svg", "png", "webp"]) {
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
