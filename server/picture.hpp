// What a picture URL asks for: /v1/{value}.{svg|png|webp}?size=..&background=..
// One picture has one URL (apart from the order of the parameters): every
// other spelling of it that means the same picture ("064", "0.50", "FFF", a
// trailing "&", an escape where none is needed) is sent there with a
// permanent redirect, and the canonical form of the inputs names the picture
// for the ETag and the cache.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/metrics.hpp"
#include "server/response.hpp"
#include "visagen/visagen.hpp"

namespace visagen::server {

enum class Format { svg, png, webp };

// "svg", "png" or "webp": the extension without its point, and the label.
std::string_view FormatName(Format format);

// The metrics' label of a picture of this format.
FormatLabel LabelOf(Format format);

// How a request was refused: the status and the one line that says why;
// or, with 308, where the one URL of the picture asked for is.
struct Refusal {
  int status = 400;
  std::string message;   // without line break; never holds request bytes
  std::string location;  // with 308: the canonical target, which EncodeValue and the readers wrote
};

struct PictureLimits {
  std::int64_t maxSVGSize = 4096;
  std::int64_t maxPNGSize = 1024;
};

inline constexpr std::size_t kMaxValueBytes = 1024;
inline constexpr std::size_t kMaxHues = 16;

struct Picture {
  Format format = Format::svg;
  std::string value;  // the decoded bytes, as Generate gets them
  std::int64_t size = 200;
  Style style;
  // "v1 FORMAT SIZE STYLE" followed by a line break and the value: what the
  // picture is a function of, with every default spelled out.
  std::string key;
};

// Reads the path segment after "/v1/" (still percent-encoded, without the
// query) and the query (without "?"). Returns false with the refusal filled in
// when the request is malformed or out of range, or when it spells a picture
// another way than its canonical URL (308; `picture.value` is then filled in).
bool ParsePicture(std::string_view segment, std::string_view query, const PictureLimits& limits, Picture& picture,
                  Refusal& refusal);

// The value as the canonical URL writes it, which is how JavaScript's
// encodeURIComponent writes it: letters, digits and -._~!*'() as they are,
// every other byte as "%XX" in upper case.
std::string EncodeValue(std::string_view value);

// Percent-decodes `text` into `out`; false for a "%" not followed by two
// hexadecimal digits. "+" stays a plus.
bool PercentDecode(std::string_view text, std::string& out);

// The strong entity tag of a picture, quotes included: a digest of its key.
std::string ETagOf(const Picture& picture);

// Whether an If-None-Match field value (a list of entity tags, "*", weak
// tags "W/..." compared weakly) matches the tag. Malformed lists match nothing.
bool IfNoneMatchMatches(std::string_view field, std::string_view etag);

// Draws the picture: the response, or a 500 for a library error (which the
// router's checks leave no room for). Sets `seconds` to the drawing time and,
// for a PNG or WebP drawn, `png` to its bytes (for the cache).
Response DrawPicture(const Picture& picture, const std::string& etag, double& seconds,
                     std::shared_ptr<const std::vector<std::uint8_t>>* png = nullptr);

// The response for a picture's bytes (SVG text, PNG or WebP).
Response PictureResponse(const Picture& picture, const std::string& etag, Body body);

}  // namespace visagen::server
