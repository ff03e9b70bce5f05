/// <reference types="node" />

/**
 * A value to draw. Each kind has a text form, whose SHA-1 decides the picture:
 * a string its UTF-8 bytes (a lone surrogate becomes U+FFFD, as TextEncoder
 * writes it); a Uint8Array (a Buffer) or an ArrayBuffer its bytes; a boolean
 * "true" or "false"; a bigint (64 bits, signed or unsigned) its decimal digits;
 * a number that is a safe integer its decimal digits (1234567 draws as
 * "1234567", as the same id does in Python), any other number the shortest
 * general form of a 64-bit float ("0.5", "1e+21", "-0", "NaN"); null the
 * absent value (the empty text).
 */
export type Value = string | Uint8Array | ArrayBuffer | number | bigint | boolean | null;

/** The colours and the padding; every field may be left out. */
export interface Style {
  /** 0 to 1; default 0.5. */
  colorSaturation?: number;
  /** 0 to 1; default 0. */
  grayscaleSaturation?: number;
  /** [min, max], each 0 to 1; default [0.4, 0.8]. */
  colorLightness?: [number, number];
  /** [min, max], each 0 to 1; default [0.3, 0.9]. */
  grayscaleLightness?: [number, number];
  /** Allowed hues in degrees; empty (the default) allows every hue. */
  hues?: number[];
  /** "#rrggbb", "#rrggbbaa" or [r, g, b, a?] (0 to 255); null (the default) for none. */
  background?: string | [number, number, number] | [number, number, number, number] | null;
  /** The border on each side, a fraction of the size, 0 to below 0.5; default 0.08. */
  iconPadding?: number;
  /** Smooth edges in the PNG and WebP (the SVG is the same); default false. */
  antiAlias?: boolean;
}

/**
 * The identicon as one line of SVG text. `size` (default 200) is in pixels,
 * 1 to MAX_SIZE. Throws an Error with the library's message ("size must be
 * positive, got 0.000000"), a TypeError or RangeError for arguments of the
 * wrong kind or range.
 */
export function svg(value: Value, size?: number | bigint, style?: Style): string;
/** The identicon as the bytes of a PNG file; sizes up to MAX_PNG_SIZE. */
export function png(value: Value, size?: number | bigint, style?: Style): Buffer;
/** The identicon as a lossless WebP file of the PNG's pixels; sizes up to MAX_WEBP_SIZE. */
export function webp(value: Value, size?: number | bigint, style?: Style): Buffer;
/** svg() drawn on the libuv thread pool; every failure rejects the promise. */
export function svgAsync(value: Value, size?: number | bigint, style?: Style): Promise<string>;
/** png() drawn on the libuv thread pool; every failure rejects the promise. */
export function pngAsync(value: Value, size?: number | bigint, style?: Style): Promise<Buffer>;
/** webp() drawn on the libuv thread pool; every failure rejects the promise. */
export function webpAsync(value: Value, size?: number | bigint, style?: Style): Promise<Buffer>;
/** The 40 lower-case hexadecimal digits of the SHA-1 of the value's text form. */
export function hash(value: Value): string;

/** The version of the visagen library inside the addon. */
export const libraryVersion: string;
/** The largest size: 2 ** 53. */
export const MAX_SIZE: number;
/** The largest PNG size: 16384. */
export const MAX_PNG_SIZE: number;
/** The largest WebP size: 16383. */
export const MAX_WEBP_SIZE: number;
