#include "server/picture.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>

namespace visagen::server {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLowerHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }

int hexValue(char c) {
  if (isDigit(c)) {
    return c - '0';
  }
  const char lower = static_cast<char>(c | 0x20);
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// One spelling per number: no sign, no leading zero, no exponent, at most
// `wholeDigits` digits before the point and at most six after it, no
// trailing zero after the point ("0.5", "12.25", "300").
bool parseNumber(std::string_view text, std::size_t wholeDigits, double& out) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  if (whole.empty() || whole.size() > wholeDigits || !std::all_of(whole.begin(), whole.end(), isDigit) ||
      (whole.size() > 1 && whole.front() == '0')) {
    return false;
  }
  if (point != std::string_view::npos) {
    const std::string_view fraction = text.substr(point + 1);
    if (fraction.empty() || fraction.size() > 6 || !std::all_of(fraction.begin(), fraction.end(), isDigit) ||
        fraction.back() == '0') {
      return false;
    }
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> splitOn(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) {
      return parts;
    }
    text.remove_prefix(at + 1);
  }
}

bool parseSize(std::string_view text, std::int64_t limit, std::int64_t& size) {
  if (text.empty() || text.size() > 16 || text.front() == '0' || !std::all_of(text.begin(), text.end(), isDigit)) {
    return false;
  }
  std::int64_t number = 0;
  std::from_chars(text.data(), text.data() + text.size(), number);
  if (number > limit) {
    return false;
  }
  size = number;
  return true;
}

bool parseBackground(std::string_view text, RGBA& colour) {
  if ((text.size() != 6 && text.size() != 8) || !std::all_of(text.begin(), text.end(), isLowerHex)) {
    return false;
  }
  const auto byteAt = [&](std::size_t i) {
    return static_cast<std::uint8_t>(hexValue(text[i]) * 16 + hexValue(text[i + 1]));
  };
  colour = {byteAt(0), byteAt(2), byteAt(4), text.size() == 8 ? byteAt(6) : std::uint8_t{255}};
  // An opaque colour has the one spelling rrggbb.
  return text.size() == 6 || colour.A != 255;
}

bool parseHues(std::string_view text, std::vector<double>& hues) {
  const std::vector<std::string_view> parts = splitOn(text, ',');
  if (parts.size() > kMaxHues) {
    return false;
  }
  for (const std::string_view part : parts) {
    double hue = 0;
    // 360 is 0 again: one spelling per hue.
    if (!parseNumber(part, 3, hue) || hue >= 360) {
      return false;
    }
    hues.push_back(hue);
  }
  return true;
}

bool parseFraction(std::string_view text, double below, bool belowIncluded, double& out) {
  return parseNumber(text, 1, out) && (belowIncluded ? out <= below : out < below);
}

bool parseLightness(std::string_view text, LightnessRange& range) {
  const std::vector<std::string_view> parts = splitOn(text, ',');
  return parts.size() == 2 && parseFraction(parts[0], 1, true, range.Min) &&
         parseFraction(parts[1], 1, true, range.Max) && range.Min <= range.Max;
}

// A name is repeated in the message only when it cannot carry anything but
// a short word.
std::string unknownParameter(std::string_view name) {
  const bool plain = !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '_' || c == '-';
  });
  return plain ? "unknown parameter " + std::string(name) : "unknown parameter";
}

struct Parameter {
  std::string_view name;
  const char* rule;  // the refusal when its value is not accepted
};
constexpr Parameter kParameters[] = {
    {"size", "must be a whole number from 1 to "},  // the largest size follows
    {"background", "must be rrggbb, or rrggbbaa below full opacity, in lower-case hexadecimal"},
    {"hues", "must be 1 to 16 comma-separated degrees, each at least 0 and below 360"},
    {"saturation", "must be a number from 0 to 1"},
    {"lightness", "must be min,max with 0 <= min <= max <= 1"},
    {"padding", "must be a number from 0 to below 0.5"},
    // Only the one spelling of the one value that is no default, and only
    // where it changes the picture.
    {"antialias", "must be 1, for .png pictures only (leave it out for the plain raster)"},
};

std::string ruleOf(std::size_t parameter, std::int64_t maxSize) {
  std::string rule = std::string(kParameters[parameter].name) + " " + kParameters[parameter].rule;
  return parameter == 0 ? rule + std::to_string(maxSize) : rule;
}

}  // namespace

bool PercentDecode(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) {
      return false;
    }
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) {
      return false;
    }
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

bool ParsePicture(std::string_view segment, std::string_view query, const PictureLimits& limits, Picture& picture,
                  Refusal& refusal) {
  // The extension is read before decoding, so that "%2Esvg" is no second
  // spelling of ".svg".
  if (segment.ends_with(".svg")) {
    picture.format = Format::svg;
  } else if (segment.ends_with(".png")) {
    picture.format = Format::png;
  } else {
    refusal = {404, "not found: pictures end in .svg or .png"};
    return false;
  }
  segment.remove_suffix(4);
  if (!PercentDecode(segment, picture.value)) {
    refusal = {400, "bad percent escape in the value"};
    return false;
  }
  if (picture.value.size() > kMaxValueBytes) {
    refusal = {414, "value over 1024 bytes"};
    return false;
  }
  if (picture.value.empty()) {
    refusal = {400, "empty value"};
    return false;
  }

  const std::int64_t maxSize = picture.format == Format::svg ? limits.maxSVGSize : limits.maxPNGSize;
  std::string_view texts[std::size(kParameters)];
  bool given[std::size(kParameters)] = {};
  std::string decoded[std::size(kParameters)];
  if (!query.empty()) {
    for (const std::string_view item : splitOn(query, '&')) {
      const std::size_t equals = item.find('=');
      const std::string_view name = item.substr(0, equals);
      const auto* known = std::find_if(std::begin(kParameters), std::end(kParameters),
                                       [&](const Parameter& p) { return p.name == name; });
      if (known == std::end(kParameters)) {
        refusal = {400, item.empty() ? "empty parameter" : unknownParameter(name)};
        return false;
      }
      const auto index = static_cast<std::size_t>(known - std::begin(kParameters));
      if (given[index]) {
        refusal = {400, "repeated parameter " + std::string(name)};
        return false;
      }
      given[index] = true;
      if (equals == std::string_view::npos || !PercentDecode(item.substr(equals + 1), decoded[index])) {
        refusal = {400, ruleOf(index, maxSize)};
        return false;
      }
      texts[index] = decoded[index];
    }
  }

  Style& style = picture.style;
  RGBA background;
  const bool accepted[] = {
      !given[0] || parseSize(texts[0], maxSize, picture.size),
      !given[1] || parseBackground(texts[1], background),
      !given[2] || parseHues(texts[2], style.Hues),
      !given[3] || parseFraction(texts[3], 1, true, style.ColorSaturation),
      !given[4] || parseLightness(texts[4], style.ColorLightness),
      !given[5] || parseFraction(texts[5], 0.5, false, style.IconPadding),
      !given[6] || (texts[6] == "1" && picture.format == Format::png),
  };
  for (std::size_t i = 0; i < std::size(kParameters); ++i) {
    if (!accepted[i]) {
      refusal = {400, ruleOf(i, maxSize)};
      return false;
    }
  }
  if (given[1]) {
    style.Background = background;
  }
  style.AntiAlias = given[6];

  // Accepted texts are canonical already; the defaults are written as the
  // same parameters would write them.
  const auto text = [&](std::size_t i, std::string_view fallback) { return given[i] ? texts[i] : fallback; };
  picture.key = "v1 ";
  picture.key += picture.format == Format::svg ? "svg " : "png ";
  picture.key += std::to_string(picture.size);
  picture.key += " background=";
  picture.key += text(1, "-");
  picture.key += " hues=";
  picture.key += text(2, "-");
  picture.key += " saturation=";
  picture.key += text(3, "0.5");
  picture.key += " lightness=";
  picture.key += text(4, "0.4,0.8");
  picture.key += " padding=";
  picture.key += text(5, "0.08");
  if (given[6]) {
    picture.key += " antialias=1";  // absent from the keys (and ETags) pictures had before
  }
  picture.key += '\n';
  picture.key += picture.value;
  return true;
}

std::string ETagOf(const Picture& picture) { return '"' + ComputeHash(picture.key) + '"'; }

bool IfNoneMatchMatches(std::string_view field, std::string_view etag) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t i = 0;
  const auto skipSpace = [&] {
    while (i < field.size() && isSpace(field[i])) {
      ++i;
    }
  };
  skipSpace();
  if (field.substr(i).starts_with('*') &&
      std::all_of(field.begin() + static_cast<std::ptrdiff_t>(i) + 1, field.end(), isSpace)) {
    return true;
  }
  // A comma-separated list of entity tags; a comma may also stand inside a
  // tag, so the list is scanned rather than split.
  bool matched = false;
  for (;;) {
    while (i < field.size() && (isSpace(field[i]) || field[i] == ',')) {
      ++i;  // lists may hold empty elements
    }
    if (i == field.size()) {
      return matched;
    }
    if (field.substr(i).starts_with("W/")) {
      i += 2;  // If-None-Match compares weakly
    }
    if (i == field.size() || field[i] != '"') {
      return false;
    }
    const std::size_t start = i++;
    while (i < field.size() && field[i] != '"') {
      const auto byte = static_cast<unsigned char>(field[i]);
      if (byte < 0x21 || byte == 0x7f) {
        return false;
      }
      ++i;
    }
    if (i == field.size()) {
      return false;
    }
    ++i;
    matched = matched || field.substr(start, i - start) == etag;
    skipSpace();
    if (i < field.size() && field[i] != ',') {
      return false;
    }
  }
}

Response PictureResponse(const Picture& picture, const std::string& etag, Body body) {
  Response response;
  response.kind = Response::Kind::picture;
  response.svg = picture.format == Format::svg;
  response.contentType = response.svg ? "image/svg+xml" : "image/png";
  response.etag = etag;
  response.body = std::move(body);
  return response;
}

Response DrawPicture(const Picture& picture, const std::string& etag, double& seconds,
                     std::shared_ptr<const std::vector<std::uint8_t>>* png) {
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  const Result<Icon> icon = Generate(picture.value, picture.size, picture.style);
  if (!icon) {
    seconds = elapsed();
    return ErrorResponse(500, "the picture could not be drawn: " + icon.error().message());
  }
  if (picture.format == Format::svg) {
    Result<std::string> svg = icon->ToSVG();
    seconds = elapsed();
    if (!svg) {
      return ErrorResponse(500, "the picture could not be drawn: " + svg.error().message());
    }
    return PictureResponse(picture, etag, Body::Text(std::move(svg).value()));
  }
  Result<std::vector<std::uint8_t>> encoded = icon->ToPNG();
  seconds = elapsed();
  if (!encoded) {
    return ErrorResponse(500, "the picture could not be drawn: " + encoded.error().message());
  }
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(encoded).value());
  if (png != nullptr) {
    *png = bytes;
  }
  return PictureResponse(picture, etag, Body::Bytes(std::move(bytes)));
}

}  // namespace visagen::server
