#include "support/reference.hpp"

#include <nettle/sha1.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "support/parallel.hpp"
#include "support/png_decode.hpp"

namespace visagen::testing {
namespace {

// Every size that reaches a branch of the layout or the renderers: the
// smallest grids, cells of one and two pixels, sizes either side of powers
// of two, the default, the PNG limits and the largest exact size.
constexpr std::int64_t kSizes[] = {
    1,       2,  3,   4,   5,   6,   7,   8,   15,   16,   31,   32,        63,
    64,      99, 100, 128, 199, 200, 256, 512, 1000, 1024, 4096, 123456789, 9007199254740991,
    kMaxSize};
constexpr std::size_t kSizeCount = std::size(kSizes);

std::string hexDigest(const std::uint8_t* digest, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[digest[i] >> 4U];
    text += kDigits[digest[i] & 0xFU];
  }
  return text;
}

// SHA-1 through Nettle directly, not through the library under test.
class Digest {
 public:
  Digest() { sha1_init(&context_); }
  void add(const void* data, std::size_t size) {
    if (size > 0) {
      sha1_update(&context_, size, static_cast<const std::uint8_t*>(data));
    }
  }
  std::string hex() {
    std::array<std::uint8_t, SHA1_DIGEST_SIZE> digest{};
    sha1_digest(&context_, digest.size(), digest.data());
    return hexDigest(digest.data(), digest.size());
  }

 private:
  sha1_ctx context_{};
};

std::string escape(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7F && byte != '%') {
      text += c;
    } else {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      text += '%';
      text += kDigits[byte >> 4U];
      text += kDigits[byte & 0xFU];
    }
  }
  return text;
}

ReferenceCase textCase(std::string value) {
  ReferenceCase c;
  c.valueSpec = "text:" + escape(value);
  c.hash = ComputeHash(value);
  c.value = std::move(value);
  return c;
}

ReferenceCase repeatCase(std::size_t count, const std::string& unit) {
  std::string value;
  value.reserve(count * unit.size());
  for (std::size_t i = 0; i < count; ++i) {
    value += unit;
  }
  ReferenceCase c = textCase(std::move(value));
  c.valueSpec = "repeat:" + std::to_string(count) + ":" + escape(unit);
  return c;
}

// A value of another kind: its hash as that kind, its picture that of its
// text form, which the two must agree on.
template <class T>
ReferenceCase kindCase(const char* kind, T value, std::string text) {
  ReferenceCase c;
  c.valueSpec = std::string(kind) + ":" + text;
  c.hash = ComputeHash(value);
  c.value = std::move(text);
  return c;
}

template <class T>
ReferenceCase integerCase(const char* kind, T value) {
  return kindCase(kind, value, std::to_string(value));
}

// Values chosen for what they are, each drawn at every size.
std::vector<ReferenceCase> coreTexts() {
  std::vector<ReferenceCase> cases;
  for (const char* text : {"abc", "alice", "Alice", " alice", "alice ", "visagen", "user@example.com",
                           "USER@EXAMPLE.COM", "42", "1e+06", "0", "-", "%", "a b", "\t\n"}) {
    cases.push_back(textCase(text));
  }
  cases.push_back(textCase(""));
  // Multi-byte UTF-8: two-, three- and four-byte forms, combining marks,
  // right-to-left text, a joiner on its own.
  for (const char* text :
       {"\xC3\xA9", "e\xCC\x81", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xF0\x9F\x98\x80",
        "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", "\xE2\x80\x8D"}) {
    cases.push_back(textCase(text));
  }
  // Bytes that are not UTF-8: a lone lead or continuation byte, a surrogate,
  // an overlong form, a code point above U+10FFFF, bytes never used, NUL.
  for (const std::string& bytes :
       {std::string("\xFF"), std::string("\xC3"), std::string("\x80"), std::string("\xED\xA0\x80"),
        std::string("\xC0\xAF"), std::string("\xF4\x90\x80\x80"), std::string("\xFE\xFF"), std::string(1, '\0'),
        std::string("a\0b", 3)}) {
    cases.push_back(textCase(bytes));
  }
  cases.push_back(repeatCase(1024, "a"));
  cases.push_back(repeatCase(512, "\xC3\xA9"));
  cases.push_back(repeatCase(65536, "z"));
  cases.push_back(repeatCase(16384, "\xF0\x9F\x98\x80"));
  return cases;
}

// One value of every kind that ComputeHash tells apart, at its edges.
std::vector<ReferenceCase> kindValues() {
  std::vector<ReferenceCase> cases;
  using limits8 = std::numeric_limits<std::int8_t>;
  using limits16 = std::numeric_limits<std::int16_t>;
  using limits32 = std::numeric_limits<std::int32_t>;
  using limits64 = std::numeric_limits<std::int64_t>;
  cases.push_back(kindCase("int8", limits8::min(), "-128"));
  cases.push_back(kindCase("int8", limits8::max(), "127"));
  cases.push_back(integerCase("int16", limits16::min()));
  cases.push_back(integerCase("int16", limits16::max()));
  cases.push_back(integerCase("int32", limits32::min()));
  cases.push_back(integerCase("int32", limits32::max()));
  cases.push_back(integerCase("int32", std::int32_t{-1}));
  cases.push_back(integerCase("int64", limits64::min()));
  cases.push_back(integerCase("int64", limits64::max()));
  cases.push_back(integerCase("int64", std::int64_t{0}));
  cases.push_back(kindCase("uint8", std::numeric_limits<std::uint8_t>::max(), "255"));
  cases.push_back(integerCase("uint16", std::numeric_limits<std::uint16_t>::max()));
  cases.push_back(integerCase("uint32", std::numeric_limits<std::uint32_t>::max()));
  cases.push_back(integerCase("uint64", std::numeric_limits<std::uint64_t>::max()));
  cases.push_back(kindCase("bool", true, "true"));
  cases.push_back(kindCase("bool", false, "false"));
  const std::pair<double, const char*> doubles[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {42.0, "42"},
      {0.5, "0.5"},
      {-2.5, "-2.5"},
      {123456.0, "123456"},
      {1000000.0, "1e+06"},
      {1234567.0, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e21, "1e+21"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& [value, text] : doubles) {
    cases.push_back(kindCase("double", value, text));
  }
  const std::pair<float, const char*> floats[] = {
      {0.1F, "0.1"},
      {-0.0F, "-0"},
      {16777216.0F, "1.6777216e+07"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<float>::infinity(), "-Inf"},
  };
  for (const auto& [value, text] : floats) {
    cases.push_back(kindCase("float", value, text));
  }
  ReferenceCase absent;
  absent.valueSpec = "absent";
  absent.hash = ComputeHash();
  cases.push_back(absent);
  return cases;
}

// Many ordinary values, so that every digit the picture reads takes many
// of its values: every single byte, then counters, addresses, ids and names.
std::vector<ReferenceCase> bulkValues() {
  std::vector<ReferenceCase> cases;
  for (int byte = 0; byte < 256; ++byte) {
    cases.push_back(textCase(std::string(1, static_cast<char>(byte))));
  }
  std::uint64_t state = 0x9E3779B97F4A7C15U;
  for (int i = 0; i < 1800; ++i) {
    switch (i % 4) {
      case 0:
        cases.push_back(textCase("value-" + std::to_string(i)));
        break;
      case 1:
        cases.push_back(textCase("user-" + std::to_string(i) + "@example.com"));
        break;
      case 2: {
        state = state * 6364136223846793005U + 1442695040888963407U;  // a fixed sequence of ids
        std::array<char, 17> id{};
        std::snprintf(id.data(), id.size(), "%016llx", static_cast<unsigned long long>(state));
        cases.push_back(textCase(id.data()));
        break;
      }
      default:
        cases.push_back(textCase("User " + std::to_string(i)));
        break;
    }
  }
  return cases;
}

bool parseNumber(std::string_view text, double& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool parsePair(std::string_view text, LightnessRange& range) {
  const std::size_t slash = text.find('/');
  return slash != std::string_view::npos && parseNumber(text.substr(0, slash), range.Min) &&
         parseNumber(text.substr(slash + 1), range.Max);
}

// Through a template, so that this file still compiles against the
// library of a revision without anti-aliasing (tools/check_reference_against.sh),
// whose cases then end where the anti-aliased ones begin.
template <class S>
constexpr bool kHasAntiAlias = requires(S s) {
  s.AntiAlias = true;
};

template <class S>
bool setAntiAlias(S& style) {
  if constexpr (kHasAntiAlias<S>) {
    style.AntiAlias = true;
    return true;
  } else {
    return false;
  }
}

bool parseBackground(std::string_view text, RGBA& color) {
  if (text.size() != 6 && text.size() != 8) {
    return false;
  }
  std::array<std::uint8_t, 4> bytes = {0, 0, 0, 255};
  for (std::size_t i = 0; i < text.size() / 2; ++i) {
    const auto [end, ec] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, bytes[i], 16);
    if (ec != std::errc() || end != text.data() + 2 * i + 2) {
      return false;
    }
  }
  color = {bytes[0], bytes[1], bytes[2], bytes[3]};
  return true;
}

// A style from its text: "key=value" fields joined by ",": cs and gs the
// colour and grey saturations, cl and gl the lightness ranges "min/max",
// hues the degrees "a/b/...", bg the background "rrggbb" or "rrggbbaa",
// pad the padding. "-" is the default style.
Style parseStyle(std::string_view spec) {
  Style style;
  if (spec == "-") {
    return style;
  }
  while (!spec.empty()) {
    const std::size_t comma = spec.find(',');
    const std::string_view field = spec.substr(0, comma);
    spec = comma == std::string_view::npos ? std::string_view() : spec.substr(comma + 1);
    const std::size_t equals = field.find('=');
    const std::string_view key = field.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : field.substr(equals + 1);
    bool ok = false;
    if (key == "cs") {
      ok = parseNumber(value, style.ColorSaturation);
    } else if (key == "gs") {
      ok = parseNumber(value, style.GrayscaleSaturation);
    } else if (key == "cl") {
      ok = parsePair(value, style.ColorLightness);
    } else if (key == "gl") {
      ok = parsePair(value, style.GrayscaleLightness);
    } else if (key == "pad") {
      ok = parseNumber(value, style.IconPadding);
    } else if (key == "bg") {
      RGBA color;
      ok = parseBackground(value, color);
      style.Background = color;
    } else if (key == "aa") {
      ok = value == "1" && setAntiAlias(style);
    } else if (key == "hues") {
      ok = true;
      for (std::string_view rest = value; ok && !rest.empty();) {
        const std::size_t slash = rest.find('/');
        double hue = 0;
        ok = parseNumber(rest.substr(0, slash), hue);
        style.Hues.push_back(hue);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      }
    }
    if (!ok) {
      // The table below is fixed; a typo in it is a bug in this file.
      std::fprintf(stderr, "reference: bad style field %.*s\n", static_cast<int>(field.size()), field.data());
      std::abort();
    }
  }
  return style;
}

// Backgrounds opaque, translucent and transparent; hue lists of one, three
// and sixteen hues and hues outside a turn; saturations and lightness at
// their ends, swapped and out of range (held to it); paddings from none to
// nearly the whole picture; and all of them at once.
constexpr const char* kStyles[] = {
    "bg=ffffff",
    "bg=000000",
    "bg=fafafa",
    "bg=ff000080",
    "bg=00000001",
    "bg=123456fe",
    "bg=ffffff00",
    "bg=00000000",
    "hues=0",
    "hues=200/220/240",
    "hues=-90/450",
    "hues=359.9",
    "hues=0/22.5/45/67.5/90/112.5/135/157.5/180/202.5/225/247.5/270/292.5/315/337.5",
    "cs=0",
    "cs=1",
    "cs=0.25,gs=0.75",
    "gs=1",
    "cl=0/1",
    "cl=0.5/0.5",
    "cl=0.8/0.4",
    "gl=0/1,cl=1/1",
    "cs=-1,gs=2,cl=-5/5",
    "pad=0",
    "pad=0.2",
    "pad=0.45",
    "pad=0.49",
    "pad=-0.1",
    "bg=202020,hues=30/300,cs=0.9,gs=0.1,cl=0.3/0.7,gl=0.2/0.6,pad=0.12",
};

ReferenceCase at(ReferenceCase c, std::int64_t size, const char* styleSpec = "-") {
  c.size = size;
  c.styleSpec = styleSpec;
  c.style = parseStyle(styleSpec);
  return c;
}

// The anti-aliased PNG, appended after every case above so that none of
// their lines moves: the first values at every size up to the PNG limit,
// many ordinary values at the common sizes, and every style with it.
void appendAntiAliased(std::vector<ReferenceCase>& cases, const std::vector<ReferenceCase>& core) {
  if constexpr (!kHasAntiAlias<Style>) {
    return;
  }
  const std::size_t first = cases.size();
  for (std::size_t v = 0; v < 8; ++v) {
    for (const std::int64_t size : kSizes) {
      if (size <= kReferencePNGLimit) {
        cases.push_back(at(core[v], size, "aa=1"));
      }
    }
  }
  const std::vector<ReferenceCase> bulk = bulkValues();
  constexpr std::int64_t kCommon[] = {16, 32, 64, 200};
  for (std::size_t n = 0; n < 400; ++n) {
    cases.push_back(at(bulk[n * 5], kCommon[n % std::size(kCommon)], "aa=1"));
  }
  for (const char* plain : kStyles) {
    const std::string style = std::string("aa=1,") + plain;
    for (std::size_t v = 0; v < 4; ++v) {
      for (const std::int64_t size : {16, 64, 200}) {
        cases.push_back(at(core[v], size, style.c_str()));
      }
    }
    cases.push_back(at(core[0], 1024, style.c_str()));
  }
  cases[first].note = "From here on STYLE may hold aa=1: the anti-aliased PNG (Style::AntiAlias), the same SVG.";
}

std::string failure(const std::string& message) {
  std::string text;
  for (const char ch : message) {
    text += ch == ' ' ? '_' : ch;  // keeps the line's fields apart
  }
  return "error:" + text;
}

}  // namespace

std::vector<ReferenceCase> ReferenceCases() {
  std::vector<ReferenceCase> cases;
  const std::vector<ReferenceCase> core = coreTexts();
  for (const ReferenceCase& c : core) {
    for (const std::int64_t size : kSizes) {
      cases.push_back(at(c, size));
    }
  }
  std::size_t n = 0;
  for (const ReferenceCase& c : kindValues()) {
    cases.push_back(at(c, kSizes[n++ % kSizeCount]));
    cases.push_back(at(c, 64));
  }
  n = 0;
  for (const ReferenceCase& c : bulkValues()) {
    cases.push_back(at(c, kSizes[n++ % kSizeCount]));
  }
  // Each style on a few values at the common sizes, and at the extremes.
  for (const char* style : kStyles) {
    for (std::size_t v = 0; v < 8; ++v) {
      for (const std::int64_t size : {16, 64, 200}) {
        cases.push_back(at(core[v], size, style));
      }
    }
    for (const std::int64_t size : {1, 7, 1024, 4096}) {
      cases.push_back(at(core[0], size, style));
    }
  }
  appendAntiAliased(cases, core);
  return cases;
}

std::string PixelDigest(const std::array<std::uint8_t, 13>& header, const std::vector<std::uint8_t>& rgba) {
  Digest digest;
  digest.add(header.data(), header.size());
  digest.add(rgba.data(), rgba.size());
  return digest.hex();
}

std::string ReferenceLine(const ReferenceCase& c, bool withPNGBytes) {
  std::string line = c.valueSpec + " " + std::to_string(c.size) + " " + c.styleSpec + " " + c.hash;
  if (ComputeHash(c.value) != c.hash) {
    return line + " error:the_hash_of_the_text_form_differs";
  }
  const Result<Icon> icon = Generate(c.value, c.size, c.style);
  if (!icon) {
    return line + " " + failure(icon.error().message());
  }
  const Result<std::string> svg = icon->ToSVG();
  if (!svg) {
    return line + " svg:" + failure(svg.error().message());
  }
  Digest svgDigest;
  svgDigest.add(svg->data(), svg->size());
  line += " svg:" + svgDigest.hex();
  if (c.size > kReferencePNGLimit) {
    return line + " png:-";
  }
  const Result<std::vector<std::uint8_t>> png = icon->ToPNG();
  if (!png) {
    return line + " png:" + failure(png.error().message());
  }
  const DecodedPNG decoded = DecodePNG(*png);
  if (!decoded.ok) {
    return line + " png:error:undecodable";
  }
  // The header fields and the pixels, not the file's bytes: a different
  // zlib may compress the same pixels differently.
  line += " png:" + PixelDigest(decoded.header, decoded.rgba);
  if (withPNGBytes) {
    Digest bytesDigest;
    bytesDigest.add(png->data(), png->size());
    line += " bytes:" + bytesDigest.hex();
  }
  return line;
}

std::vector<std::string> ReferenceLines(const std::vector<ReferenceCase>& cases, unsigned threads, bool withPNGBytes) {
  std::vector<std::string> lines(cases.size());
  ParallelFor(cases.size(), threads, [&](std::size_t i) { lines[i] = ReferenceLine(cases[i], withPNGBytes); });
  return lines;
}

std::string ReferenceHeader() {
  return "# visagen reference pictures. Each line: VALUE SIZE STYLE HASH svg:DIGEST png:DIGEST\n"
         "# VALUE: text:BYTES (%XX for a space, % and bytes outside printable ASCII), repeat:N:UNIT, or\n"
         "#   KIND:TEXT, a value of another kind with its text form, whose picture is that text's.\n"
         "# STYLE: - (default) or fields cs, gs (saturations), cl, gl (lightness MIN/MAX), hues (A/B/...),\n"
         "#   bg (rrggbb or rrggbbaa), pad (padding). HASH: ComputeHash of the value as its kind.\n"
         "# svg: SHA-1 of the SVG bytes. png: SHA-1 of the IHDR fields and the decoded RGBA pixels\n"
         "#   (- above 1024 px), not of the file's bytes, which the promise does not cover.\n"
         "# A changed line is a changed picture for users: regenerate with tools/update_reference.sh,\n"
         "# only on purpose, and give the reason in the commit message.\n";
}

}  // namespace visagen::testing
