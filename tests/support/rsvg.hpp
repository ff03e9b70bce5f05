// Renders SVG documents with rsvg-convert (Debian's librsvg2-bin): a real
// SVG renderer, independent of this library, to hold its PNG output against.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/png_decode.hpp"
#include "visagen/result.hpp"

namespace visagen::testing {

// The path of rsvg-convert on PATH, if it is there.
std::optional<std::string> FindRsvgConvert();

// The document rendered at `size` by `size` pixels and decoded; an error
// carries the tool's exit status and its messages.
Result<DecodedPNG> RenderWithRsvg(const std::string& tool, const std::string& svg, std::int64_t size);

}  // namespace visagen::testing
