// visagen: deterministic identicons as SVG text, PNG or WebP bytes.
//
//   auto icon = visagen::Generate("alice", 200);
//   if (!icon) { report(icon.error().message()); }
//   std::string svg = icon->ToSVG().value();
//   std::vector<std::uint8_t> png = icon->ToPNG().value();
//   std::vector<std::uint8_t> webp = icon->ToWebP().value();
//
// Stability: the picture is a function of the value, the size and the style
// alone. Within a major version the same inputs give the same SVG bytes, and
// a PNG file with the same header fields and the same pixels, on every
// platform, compiler and optimisation level and in every release; floating
// point is evaluated exactly as written and every rounding is spelled out. A
// committed reference of thousands of pictures holds the library to this.
// The PNG file's compressed bytes are not part of the promise: another
// release may compress the same pixels differently.
//
// Errors: nothing in this library throws or prints. Every failure comes back
// as an Error with one message (see result.hpp); running out of memory is
// reported as such a failure too, except by ComputeHash, which cannot fail
// otherwise and terminates if its few dozen bytes cannot be had.
//
// Threads: every function here may be called from any number of threads at
// once; handles are immutable and may be shared between threads.
//
// What the library keeps between calls: ToSVG keeps, in each thread that
// calls it, the path data of the last 16 sizes (with their paddings) it wrote,
// about 10 KB per size (36 KB at the largest sizes, so at most about 600 KB a
// thread), so that later documents of those sizes are assembled instead of
// formatted. ToPNG keeps, in each thread, the PNG encoder's working memory of
// its last export for the next one (about 230 KB after a 64-px picture,
// 700 KB after a 200-px one, under 2 MB after the largest; each of its pieces
// at most 512 KiB but the chain links' 1 MiB, so never more than 9.2 MiB a
// thread), and it borrows output buffers from one process-wide pool, at most
// 16 idle buffers of up to 8 MiB; the pool is never destroyed, so that
// threads still exporting while the process exits find it. A thread's memory
// is freed when the thread ends, or at once by ReleaseMemory; nothing is
// shared between threads but the pool. Nothing else outlives a call.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "visagen/api.hpp"
#include "visagen/result.hpp"
#include "visagen/version.hpp"

namespace visagen {
VISAGEN_API_BEGIN

class Icon;
namespace detail {
struct IconData;
// Wraps what the engine chose in a handle; internal and not exported.
VISAGEN_INTERNAL Result<Icon> MakeIcon(std::shared_ptr<const IconData> data);
}  // namespace detail

// The largest size Generate accepts: 2^53, the largest range in which every
// integer size is exact as a 64-bit float, so that the picture has exactly
// the size asked for.
inline constexpr std::int64_t kMaxSize = 9007199254740992;

// The largest size ToPNG exports: a raster of 16384 x 16384 pixels of four
// bytes is 1 GiB. Larger icons still export as SVG.
inline constexpr std::int64_t kMaxPNGSize = 16384;

// The largest size ToWebP exports: WebP images are at most 16383 pixels on
// a side.
inline constexpr std::int64_t kMaxWebPSize = 16383;

// ---------------------------------------------------------------------------
// ComputeHash: the identity of a value.
//
// Returns the 40 lower-case hexadecimal digits of the SHA-1 digest of the
// value's text form. It never fails, keeps no state and may be called from any
// number of threads at once. The text form depends on the kind of value:
//
//   absent (no argument, std::nullopt, a null const char*, an empty optional)
//                        the empty text
//   text (std::string_view, const char*, std::string)
//                        its bytes exactly as they are: no trimming, no case
//                        change, no normalisation, no terminator
//   bytes (std::span<const std::byte>, std::span<const std::uint8_t>,
//          std::vector<std::uint8_t>)
//                        the bytes exactly as they are; need not be UTF-8
//   integers of every width, signed and unsigned (including signed char and
//          unsigned char, which are 8-bit integers)
//                        decimal digits with a leading "-" when negative
//   bool                 "true" or "false"
//   double               the shortest general form: the fewest digits that
//                        read back as the same value, in exponent form when
//                        the decimal exponent is below -4 or at least 6
//                        (1e+06, 1.5e-07, 0.0001, 123456, -0), with NaN,
//                        +Inf and -Inf
//   float                the same form with the shortest digits that read
//                        back as the same 32-bit value
//   std::optional<T>     the form of the held value, or absent
//
// So 42, 42LL, 42.0 and "42" hash alike, while 1000000.0 hashes "1e+06".
// Plain char (and the other character types) is refused at compile time: it
// is unclear whether a character or a number is meant; pass a text or an
// integer.
// ---------------------------------------------------------------------------

namespace detail {
std::string HashBytes(const void* data, std::size_t size) noexcept;
std::string HashSigned(long long value) noexcept;
std::string HashUnsigned(unsigned long long value) noexcept;

template <class T>
concept CharacterType = std::same_as<T, char> || std::same_as<T, wchar_t> || std::same_as<T, char8_t> ||
    std::same_as<T, char16_t> || std::same_as<T, char32_t>;

template <class T>
concept HashableInteger = std::integral<T> && !std::same_as<T, bool> && !CharacterType<T>;
}  // namespace detail

std::string ComputeHash() noexcept;
std::string ComputeHash(std::nullopt_t absent) noexcept;
std::string ComputeHash(std::string_view text) noexcept;
std::string ComputeHash(const char* text) noexcept;
std::string ComputeHash(const std::string& text) noexcept;
std::string ComputeHash(std::span<const std::byte> bytes) noexcept;
std::string ComputeHash(std::span<const std::uint8_t> bytes) noexcept;
std::string ComputeHash(const std::vector<std::uint8_t>& bytes) noexcept;
std::string ComputeHash(bool value) noexcept;
std::string ComputeHash(double value) noexcept;
std::string ComputeHash(float value) noexcept;

template <detail::HashableInteger T>
std::string ComputeHash(T value) noexcept {
  if constexpr (std::signed_integral<T>) {
    return detail::HashSigned(value);
  } else {
    return detail::HashUnsigned(value);
  }
}

template <class T>
std::string ComputeHash(const std::optional<T>& value) noexcept {
  return value ? ComputeHash(*value) : ComputeHash();
}

// The text form of a 64-bit float: the bytes ComputeHash digests for it, and
// so the text whose picture is the number's: Generate(TextForm(0.5), size)
// draws the value 0.5. For callers whose values arrive with their kind only
// at run time (the Python and Node packages). Never fails and, like
// ComputeHash, terminates if its few bytes cannot be had.
std::string TextForm(double value) noexcept;

std::string ComputeHash(char) = delete;
std::string ComputeHash(wchar_t) = delete;
std::string ComputeHash(char8_t) = delete;
std::string ComputeHash(char16_t) = delete;
std::string ComputeHash(char32_t) = delete;

// ---------------------------------------------------------------------------
// Icon: a generated identicon, ready to export.
//
// A handle is cheap to copy (it shares one immutable description), never
// changes, and may be exported any number of times, in either format and from
// any number of threads at once, with the same result each time. A
// default-constructed handle holds no icon: both exports then return an empty
// result and no error.
// ---------------------------------------------------------------------------
class Icon {
 public:
  Icon() = default;

  // The SVG document: one line of text, no XML declaration and no line break
  // at the end; one path per colour, an optional background rectangle first.
  // The empty text for a handle without an icon. Fails only when memory runs
  // out ("out of memory"). Safe to call from many threads on one handle.
  [[nodiscard]] Result<std::string> ToSVG() const;

  // The PNG file (signature, IHDR, IDAT, IEND; nothing else): 8-bit RGB when
  // every pixel is opaque, else RGBA; transparent where no shape is painted;
  // no anti-aliasing unless the style asks for it (Style::AntiAlias). The empty sequence for a handle without an icon.
  // Fails, at once and without allocating, with "PNG size must be at most 16384, got N" above kMaxPNGSize, and with an
  // out-of-memory message when the raster or the encoding cannot get memory. Safe to call from many threads on one
  // handle; the bytes are always the caller's own copy.
  [[nodiscard]] Result<std::vector<std::uint8_t>> ToPNG() const;

  // The lossless WebP file (RIFF, VP8L; encoded by libwebp) of the same
  // raster as the PNG: it decodes to exactly the PNG's pixels, fully
  // transparent ones as four zero bytes. The same icon gives the same bytes
  // with the same libwebp; like the PNG's, the compressed bytes are not part
  // of the promise. The empty sequence for a handle without an icon. Fails,
  // at once and without allocating, with "WebP size must be at most 16383,
  // got N" above kMaxWebPSize, with an out-of-memory message when the
  // raster or the encoding cannot get memory, and with a message saying so
  // in a build without libwebp (the browser's). Safe to call from many
  // threads on one handle; uses one thread per call.
  [[nodiscard]] Result<std::vector<std::uint8_t>> ToWebP() const;

  // Whether this handle holds an icon (false only for a default-constructed one).
  [[nodiscard]] bool has_icon() const noexcept { return data_ != nullptr; }

 private:
  friend Result<Icon> detail::MakeIcon(std::shared_ptr<const detail::IconData> data);
  explicit Icon(std::shared_ptr<const detail::IconData> data) : data_(std::move(data)) {}

  std::shared_ptr<const detail::IconData> data_;
};

// ---------------------------------------------------------------------------
// Style: the colours and the padding of an icon.
//
// The defaults are the colours of the plain Generate: a style left as it is
// gives exactly the same pictures. Every colour of an icon is picked from five
// made for its hue: a dark and a light grey (GrayscaleSaturation,
// GrayscaleLightness) and a dark, a mid and a light shade of the hue
// (ColorSaturation, ColorLightness); lightness is evened out across hues.
// ---------------------------------------------------------------------------
struct LightnessRange {
  double Min = 0;  // lightness at the dark end, 0 to 1
  double Max = 1;  // lightness at the light end, 0 to 1
};

struct RGBA {
  std::uint8_t R = 0;
  std::uint8_t G = 0;
  std::uint8_t B = 0;
  std::uint8_t A = 255;  // 255 = opaque
};

struct Style {
  double ColorSaturation = 0.5;                // 0 to 1
  double GrayscaleSaturation = 0.0;            // 0 to 1
  LightnessRange ColorLightness = {0.4, 0.8};  // each bound 0 to 1
  LightnessRange GrayscaleLightness = {0.3, 0.9};
  // Allowed hues in degrees (any value; 400 is 40); empty allows every hue.
  // The value picks one of them.
  std::vector<double> Hues;
  // Painted behind the shapes in both formats; none leaves the background
  // transparent. An A below 255 is kept in the colour ("#rrggbbaa"); an A
  // of 0 paints nothing in the PNG, which is then the file of no background.
  std::optional<RGBA> Background;
  // The border around the grid on each side, a fraction of the size: from 0
  // (negative values are held to it) to below kMaxIconPadding.
  double IconPadding = 0.08;
  // The PNG anti-aliased: each pixel covered by the exact share of it that
  // each shape covers, so that edges and circles are smooth as in a
  // rendering of the SVG (which this leaves as it is). Shapes of one colour
  // are filled together, so where they meet no seam shows; pixels wholly
  // inside a shape have its colour, as without. The default, false, is the
  // plain raster: every pixel of a shape painted whole, none blended. Either
  // is pinned to the bit on every platform.
  bool AntiAlias = false;
};

// A padding of half the size on both sides leaves no room for the grid.
inline constexpr double kMaxIconPadding = 0.5;

// Generates the identicon of `value` (hashed as text, see ComputeHash) at
// `size` by `size` pixels, in the default style.
//
// Fails with "size must be positive, got %f" for sizes of 0 or below and with
// "size must be at most 9007199254740992, got %d" above kMaxSize; the icon of
// any other size exports as SVG, as PNG up to kMaxPNGSize and as WebP up to
// kMaxWebPSize. Keeps nothing
// between calls and may be called from any number of threads at once. The
// picture depends on the value and the size alone (see Stability above).
Result<Icon> Generate(std::string_view value, std::int64_t size);

// The same in a style. Numbers outside their ranges are held to them and
// swapped bounds are put in order; a number that is not a number (NaN), in
// the style or its hues, fails with "style: <field> is not a number" (an
// infinite hue with "style: Hues holds a value that is not a finite
// number"), and an IconPadding of kMaxIconPadding or more with "style:
// IconPadding must be below 0.5, got <padding>".
Result<Icon> Generate(std::string_view value, std::int64_t size, const Style& style);

// Frees what the calling thread keeps between calls (ToSVG's path tables,
// the PNG encoder's working memory) and the pool's idle PNG buffers; for a
// long-lived thread that is done making pictures, or a process short of
// memory. Later calls make what they need anew: the same pictures, bytes
// for bytes, a little slower at first. Safe at any time from any thread;
// other threads keep their own memory.
void ReleaseMemory();

VISAGEN_API_END
}  // namespace visagen
