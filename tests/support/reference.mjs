// The committed reference of pictures (tests/data/reference.txt) as the
// JavaScript packages' tests read it: the fields of each case, the bytes of
// a text value, and the style as both packages take it. How a value becomes
// JavaScript values is each package's own. Web APIs only, so that Node and
// the browser load the same module.

// The bytes of a text as the reference writes it: printable ASCII as it
// is, "%XX" for "%" and every other byte.
export function unescapeBytes(text) {
  const bytes = [];
  for (let i = 0; i < text.length; i++) {
    if (text[i] === '%') {
      bytes.push(parseInt(text.slice(i + 1, i + 3), 16));
      i += 2;
    } else {
      bytes.push(text.charCodeAt(i));
    }
  }
  return Uint8Array.from(bytes);
}

// The bytes of a "text:" value (`rest` the part after "text:") or of a
// "repeat:" one ("N:UNIT", the unit N times).
export function textBytes(kind, rest) {
  if (kind === 'text') return unescapeBytes(rest);
  if (kind !== 'repeat') throw new Error(`not a text in the reference: ${kind}:${rest}`);
  const second = rest.indexOf(':');
  const count = Number(rest.slice(0, second));
  const unit = unescapeBytes(rest.slice(second + 1));
  const bytes = new Uint8Array(count * unit.length);
  for (let i = 0; i < count; i++) bytes.set(unit, i * unit.length);
  return bytes;
}

// The style object of a STYLE field; undefined for "-" (the default).
export function styleOf(spec) {
  if (spec === '-') return undefined;
  const style = {};
  const list = (text) => text.split('/').map(Number);
  for (const field of spec.split(',')) {
    const [key, value] = field.split('=');
    if (key === 'cs') style.colorSaturation = Number(value);
    else if (key === 'gs') style.grayscaleSaturation = Number(value);
    else if (key === 'cl') style.colorLightness = list(value);
    else if (key === 'gl') style.grayscaleLightness = list(value);
    else if (key === 'hues') style.hues = list(value);
    else if (key === 'bg') style.background = `#${value}`;
    else if (key === 'pad') style.iconPadding = Number(value);
    else if (key === 'aa') style.antiAlias = value === '1';
    else throw new Error(`unknown style field in ${spec}`);
  }
  return style;
}

// Every case of the reference text, in file order:
//   line:  the line itself
//   spec:  the VALUE field; kind and rest: its parts before and after the
//          first ":" ("absent" has no rest)
//   size, style (styleOf), hash
//   svg, png: the digests without their "svg:" and "png:"; png "-" above
//          the PNG limit
export function referenceCases(text) {
  return text.split('\n')
    .filter((line) => line !== '' && !line.startsWith('#'))
    .map((line) => {
      const [spec, size, styleSpec, hash, svg, png] = line.split(' ');
      const colon = spec.indexOf(':');
      return {
        line, spec, kind: colon < 0 ? spec : spec.slice(0, colon), rest: colon < 0 ? '' : spec.slice(colon + 1),
        size: Number(size), style: styleOf(styleSpec), hash, svg: svg.slice('svg:'.length),
        png: png.slice('png:'.length),
      };
    });
}
