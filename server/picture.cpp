#include "server/picture.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>
#include <utility>

namespace visagen::server {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (isDigit(c)) {
    return c - '0';
  }
  const char lower = static_cast<char>(c | 0x20);
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

constexpr std::int64_t kMicro = 1000000;

// The one spelling of a number held in millionths: no leading zero, no
// trailing zero after the point, no point without decimals ("0.5", "12.25",
// "300").
std::string formatMicro(std::int64_t micro) {
  std::string text = std::to_string(micro / kMicro);
  std::int64_t fraction = micro % kMicro;
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    digits.insert(0, 6 - digits.size(), '0');
    digits.erase(digits.find_last_not_of('0') + 1);
    text += '.';
    text += digits;
  }
  return text;
}

// A decimal number as people write it: digits with at most one point,
// leading zeros before it and trailing zeros after it allowed ("00.50",
// ".5", "5."), at most `wholeDigits` digits before the point once leading
// zeros are gone and six after it once trailing zeros are. No sign, no
// exponent. In millionths.
bool readNumber(std::string_view text, std::size_t wholeDigits, std::int64_t& micro) {
  const std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if ((whole.empty() && fraction.empty()) || !std::all_of(whole.begin(), whole.end(), isDigit) ||
      !std::all_of(fraction.begin(), fraction.end(), isDigit)) {
    return false;
  }
  whole.remove_prefix(std::min(whole.find_first_not_of('0'), whole.size()));
  fraction = fraction.substr(0, fraction.find_last_not_of('0') + 1);
  if (whole.size() > wholeDigits || fraction.size() > 6) {
    return false;
  }
  std::int64_t wholeValue = 0;
  std::from_chars(whole.data(), whole.data() + whole.size(), wholeValue);
  std::int64_t fractionValue = 0;
  std::from_chars(fraction.data(), fraction.data() + fraction.size(), fractionValue);
  for (std::size_t i = fraction.size(); i < 6; ++i) {
    fractionValue *= 10;
  }
  micro = wholeValue * kMicro + fractionValue;
  return true;
}

// The number of a canonical text, parsed as the accepted texts always were.
double numberOf(const std::string& canonical) {
  double value = 0;
  std::from_chars(canonical.data(), canonical.data() + canonical.size(), value);
  return value;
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

// Each reader takes a decoded parameter value, checks it and writes its one
// spelling to `canonical`.

// A whole number; leading zeros and a point with zeros after it ("064",
// "64.0") are other spellings of it.
bool readSize(std::string_view text, std::int64_t limit, std::int64_t& size, std::string& canonical) {
  const std::size_t point = text.find('.');
  if (point != std::string_view::npos) {
    const std::string_view zeros = text.substr(point + 1);
    if (!std::all_of(zeros.begin(), zeros.end(), [](char c) { return c == '0'; })) {
      return false;
    }
    text = text.substr(0, point);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), isDigit)) {
    return false;
  }
  text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
  if (text.empty() || text.size() > 16) {
    return false;
  }
  std::int64_t number = 0;
  std::from_chars(text.data(), text.data() + text.size(), number);
  if (number > limit) {
    return false;
  }
  size = number;
  canonical = text;
  return true;
}

// rrggbb or rrggbbaa in either case, the short forms rgb and rgba, and a
// leading "#"; written rrggbb in lower case, with aa only below full opacity.
bool readBackground(std::string_view text, RGBA& colour, std::string& canonical) {
  if (text.starts_with('#')) {
    text.remove_prefix(1);
  }
  if ((text.size() != 3 && text.size() != 4 && text.size() != 6 && text.size() != 8) ||
      !std::all_of(text.begin(), text.end(), [](char c) { return hexValue(c) >= 0; })) {
    return false;
  }
  const bool shortForm = text.size() <= 4;
  const auto byteAt = [&](std::size_t channel) {
    const int high = hexValue(text[shortForm ? channel : channel * 2]);
    const int low = shortForm ? high : hexValue(text[channel * 2 + 1]);
    return static_cast<std::uint8_t>(high * 16 + low);
  };
  const bool alpha = text.size() == 4 || text.size() == 8;
  colour = {byteAt(0), byteAt(1), byteAt(2), alpha ? byteAt(3) : std::uint8_t{255}};
  constexpr char kDigits[] = "0123456789abcdef";
  canonical.clear();
  for (const std::uint8_t byte : {colour.R, colour.G, colour.B, colour.A}) {
    canonical += kDigits[byte >> 4];
    canonical += kDigits[byte & 15];
  }
  if (colour.A == 255) {
    canonical.resize(6);
  }
  return true;
}

// Degrees from 0; 360 and above turn round again (400 is 40).
bool readHues(std::string_view text, std::vector<double>& hues, std::string& canonical) {
  const std::vector<std::string_view> parts = splitOn(text, ',');
  if (parts.size() > kMaxHues) {
    return false;
  }
  canonical.clear();
  for (const std::string_view part : parts) {
    std::int64_t micro = 0;
    if (!readNumber(part, 3, micro)) {
      return false;
    }
    const std::string hue = formatMicro(micro % (360 * kMicro));
    canonical += canonical.empty() ? "" : ",";
    canonical += hue;
    hues.push_back(numberOf(hue));
  }
  return true;
}

// A number from 0 to `most` (included or not).
bool readFraction(std::string_view text, std::int64_t most, bool mostIncluded, double& out, std::string& canonical) {
  std::int64_t micro = 0;
  if (!readNumber(text, 1, micro) || (mostIncluded ? micro > most : micro >= most)) {
    return false;
  }
  canonical = formatMicro(micro);
  out = numberOf(canonical);
  return true;
}

// min,max; bounds the other way round are put in order, as the library does.
bool readLightness(std::string_view text, LightnessRange& range, std::string& canonical) {
  const std::vector<std::string_view> parts = splitOn(text, ',');
  std::int64_t bounds[2] = {};
  if (parts.size() != 2 || !readNumber(parts[0], 1, bounds[0]) || !readNumber(parts[1], 1, bounds[1]) ||
      bounds[0] > kMicro || bounds[1] > kMicro) {
    return false;
  }
  if (bounds[0] > bounds[1]) {
    std::swap(bounds[0], bounds[1]);
  }
  const std::string low = formatMicro(bounds[0]);
  const std::string high = formatMicro(bounds[1]);
  range = {numberOf(low), numberOf(high)};
  canonical = low + "," + high;
  return true;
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
    {"background", "must be a colour in hexadecimal: rrggbb, rrggbbaa, rgb or rgba"},
    {"hues", "must be 1 to 16 comma-separated degrees from 0, with at most six decimals"},
    {"saturation", "must be a number from 0 to 1, with at most six decimals"},
    {"lightness", "must be min,max: two numbers from 0 to 1, with at most six decimals"},
    {"padding", "must be a number from 0 to below 0.5, with at most six decimals"},
    // Written only as 1, and only where there is a raster to smooth.
    {"antialias", "must be 1 for the anti-aliased raster or 0 for the plain one"},
};

// Every refusal of a picture ends with what may be asked.
Refusal refuse(int status, std::string message) {
  message += "; the parameters are ";
  for (std::size_t i = 0; i < std::size(kParameters); ++i) {
    message += i == 0 ? "" : i + 1 == std::size(kParameters) ? " and " : ", ";
    message += kParameters[i].name;
  }
  message += " (try them at /)";
  return {status, std::move(message), {}};
}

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

std::string EncodeValue(std::string_view value) {
  constexpr std::string_view kLiteral = "-._~!*'()";
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || kLiteral.find(c) != std::string_view::npos) {
      text += c;
    } else {
      text += '%';
      text += kDigits[byte >> 4];
      text += kDigits[byte & 15];
    }
  }
  return text;
}

bool ParsePicture(std::string_view segment, std::string_view query, const PictureLimits& limits, Picture& picture,
                  Refusal& refusal) {
  // The extension is read before decoding, so that "%2Esvg" is no second
  // spelling of ".svg".
  std::string_view extension;
  for (const Format format : {Format::svg, Format::png, Format::webp}) {
    const std::string_view name = FormatName(format);
    if (segment.size() > name.size() && segment.ends_with(name) && segment[segment.size() - name.size() - 1] == '.') {
      picture.format = format;
      extension = segment.substr(segment.size() - name.size() - 1);
    }
  }
  if (extension.empty()) {
    refusal = refuse(404, "not found: a picture is /v1/{value}.svg, /v1/{value}.png or /v1/{value}.webp");
    return false;
  }
  segment.remove_suffix(extension.size());
  if (!PercentDecode(segment, picture.value)) {
    refusal = refuse(400, "the value has a bad percent escape: % must be followed by two hexadecimal digits");
    return false;
  }
  if (picture.value.size() > kMaxValueBytes) {
    refusal = refuse(414, "the value must be at most 1024 bytes");
    return false;
  }
  if (picture.value.empty()) {
    refusal = refuse(400, "the value (before .svg, .png or .webp) must not be empty");
    return false;
  }

  // Each parameter is read into its one spelling; the query written with
  // those, in the order given and without empty items, is the canonical one.
  // A WebP is the PNG's raster in another file: the same limit, and WebP's own.
  const std::int64_t maxSize = picture.format == Format::svg    ? limits.maxSVGSize
                               : picture.format == Format::webp ? std::min(limits.maxPNGSize, kMaxWebPSize)
                                                                : limits.maxPNGSize;
  bool given[std::size(kParameters)] = {};
  std::string canonical[std::size(kParameters)];
  std::string canonicalQuery;
  Style& style = picture.style;
  RGBA background;
  if (!query.empty()) {
    for (const std::string_view item : splitOn(query, '&')) {
      if (item.empty()) {
        continue;  // a doubled or trailing "&"
      }
      const std::size_t equals = item.find('=');
      std::string name;
      if (!PercentDecode(item.substr(0, equals), name)) {
        refusal = refuse(400, "a parameter name has a bad percent escape");
        return false;
      }
      const auto* known = std::find_if(std::begin(kParameters), std::end(kParameters),
                                       [&](const Parameter& p) { return p.name == name; });
      if (known == std::end(kParameters)) {
        refusal = refuse(400, unknownParameter(name));
        return false;
      }
      const auto index = static_cast<std::size_t>(known - std::begin(kParameters));
      if (given[index]) {
        refusal = refuse(400, "repeated parameter " + name + ": each parameter may be given once");
        return false;
      }
      given[index] = true;
      std::string text;
      const bool read = equals != std::string_view::npos && PercentDecode(item.substr(equals + 1), text) && [&] {
        std::string& out = canonical[index];
        switch (index) {
          case 0:
            return readSize(text, maxSize, picture.size, out);
          case 1:
            return readBackground(text, background, out);
          case 2:
            return readHues(text, style.Hues, out);
          case 3:
            return readFraction(text, kMicro, true, style.ColorSaturation, out);
          case 4:
            return readLightness(text, style.ColorLightness, out);
          case 5:
            return readFraction(text, kMicro / 2, false, style.IconPadding, out);
          default:
            out = "1";
            return text == "1" || text == "0";
        }
      }();
      // The plain raster is the default, and an SVG has no raster: either
      // way the picture is the one without the parameter.
      if (read && index == 6 && (text == "0" || picture.format == Format::svg)) {
        given[index] = false;
        continue;
      }
      if (!read) {
        refusal = refuse(400, ruleOf(index, maxSize));
        return false;
      }
      canonicalQuery += canonicalQuery.empty() ? "" : "&";
      canonicalQuery += kParameters[index].name;
      canonicalQuery += '=';
      canonicalQuery += canonical[index];
    }
  }
  if (given[1]) {
    style.Background = background;
  }
  style.AntiAlias = given[6];

  // Another spelling of this picture is sent to its one URL.
  const std::string canonicalValue = EncodeValue(picture.value);
  if (canonicalValue != segment || canonicalQuery != query) {
    refusal.status = 308;
    refusal.message = "this picture's URL is another spelling";
    refusal.location = "/v1/" + canonicalValue;
    refusal.location += extension;
    if (!canonicalQuery.empty()) {
      refusal.location += '?';
      refusal.location += canonicalQuery;
    }
    return false;
  }

  // The defaults are written as the same parameters would write them.
  const auto text = [&](std::size_t i, std::string_view fallback) {
    return given[i] ? std::string_view(canonical[i]) : fallback;
  };
  // The fields take at most 128 bytes besides the hues and the value: one
  // allocation.
  picture.key.clear();
  picture.key.reserve(128 + canonical[2].size() + picture.value.size());
  picture.key += "v1 ";
  picture.key += FormatName(picture.format);
  picture.key += ' ';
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

std::string_view FormatName(Format format) {
  switch (format) {
    case Format::svg:
      return "svg";
    case Format::png:
      return "png";
    case Format::webp:
      return "webp";
  }
  return "svg";
}

FormatLabel LabelOf(Format format) {
  switch (format) {
    case Format::svg:
      return FormatLabel::svg;
    case Format::png:
      return FormatLabel::png;
    case Format::webp:
      return FormatLabel::webp;
  }
  return FormatLabel::none;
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
  response.contentType = response.svg ? "image/svg+xml" : picture.format == Format::webp ? "image/webp" : "image/png";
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
  Result<std::vector<std::uint8_t>> encoded = picture.format == Format::webp ? icon->ToWebP() : icon->ToPNG();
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
