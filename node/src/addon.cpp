// The Node addon: the library's pictures and hash for JavaScript values,
// through Node-API (node-addon-api), so that one build runs on every Node
// version with that API.
//
// The arguments become the library's (a value's text form and a Style) on
// the JavaScript thread; the async forms then draw on the libuv pool, which
// the library allows: every call of it is safe from any number of threads.
#include <napi.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "visagen/visagen.hpp"

namespace {

// The exactly representable integers of a JavaScript number.
constexpr double kMaxSafeInteger = 9007199254740991.0;

[[noreturn]] void throwType(const Napi::Env& env, const std::string& message) {
  throw Napi::TypeError::New(env, message);
}

[[noreturn]] void throwRange(const Napi::Env& env, const std::string& message) {
  throw Napi::RangeError::New(env, message);
}

std::string typeName(const Napi::Value& value) {
  switch (value.Type()) {
    case napi_string:
      return "string";
    case napi_number:
      return "number";
    case napi_bigint:
      return "bigint";
    case napi_boolean:
      return "boolean";
    case napi_symbol:
      return "symbol";
    case napi_function:
      return "function";
    default:
      return "value";
  }
}

std::string describe(const Napi::Value& value) {
  if (value.IsNull()) {
    return "null";
  }
  if (value.IsArray()) {
    return "an array";
  }
  return value.IsObject() ? "an object" : value.Type() == napi_undefined ? "undefined" : "a " + typeName(value);
}

// A JavaScript number as text: a safe integer in decimal, as the same id
// gives in every other language (JSON's 1234567 is Python's int 1234567);
// every other number, -0 among them, in the shortest general form of a
// 64-bit float.
std::string numberText(double number) {
  const bool negativeZero = number == 0 && std::signbit(number);
  if (std::trunc(number) == number && std::abs(number) <= kMaxSafeInteger && !negativeZero) {
    return std::to_string(static_cast<std::int64_t>(number));
  }
  return visagen::TextForm(number);
}

std::string bigintText(const Napi::BigInt& number) {
  bool lossless = false;
  const std::int64_t value = number.Int64Value(&lossless);
  if (lossless) {
    return std::to_string(value);
  }
  const std::uint64_t unsignedValue = number.Uint64Value(&lossless);
  if (lossless) {
    return std::to_string(unsignedValue);
  }
  throwRange(number.Env(), "a bigint value must fit in 64 bits (-(2n ** 63n) to 2n ** 64n - 1n)");
}

// The kinds of value the library tells apart, from JavaScript's: null is
// absent, a string its UTF-8 bytes, a Uint8Array (a Buffer) or an
// ArrayBuffer its bytes, a boolean "true"/"false", a bigint its decimal
// digits, a number as numberText says.
std::string valueText(const Napi::Value& value) {
  if (value.IsNull()) {
    return {};
  }
  if (value.IsString()) {
    return value.As<Napi::String>().Utf8Value();
  }
  if (value.IsBoolean()) {
    return value.As<Napi::Boolean>().Value() ? "true" : "false";
  }
  if (value.IsNumber()) {
    return numberText(value.As<Napi::Number>().DoubleValue());
  }
  if (value.IsBigInt()) {
    return bigintText(value.As<Napi::BigInt>());
  }
  // Copied: the drawing may run on another thread while JavaScript changes
  // the array. An empty (or detached) buffer may have no data at all.
  if (value.IsTypedArray() && value.As<Napi::TypedArray>().TypedArrayType() == napi_uint8_array) {
    const auto bytes = value.As<Napi::Uint8Array>();
    return bytes.ByteLength() == 0 ? std::string()
                                   : std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.ByteLength());
  }
  if (value.IsArrayBuffer()) {
    auto buffer = value.As<Napi::ArrayBuffer>();
    return buffer.ByteLength() == 0 ? std::string()
                                    : std::string(static_cast<const char*>(buffer.Data()), buffer.ByteLength());
  }
  throwType(value.Env(),
            "value must be a string, Buffer, Uint8Array, ArrayBuffer, number, bigint, boolean or null, not " +
                describe(value));
}

// A size of 200 when left out; sizes beyond 64 bits fail as the library's
// own checks word it.
std::int64_t sizeArgument(const Napi::Value& size) {
  if (size.IsUndefined()) {
    return 200;
  }
  if (size.IsBigInt()) {
    bool lossless = false;
    const std::int64_t value = size.As<Napi::BigInt>().Int64Value(&lossless);
    if (!lossless) {
      const std::string text = size.ToString().Utf8Value();
      throw Napi::Error::New(
          size.Env(), text[0] == '-' ? "size must be positive, got " + text + ".000000"
                                     : "size must be at most " + std::to_string(visagen::kMaxSize) + ", got " + text);
    }
    return value;
  }
  if (!size.IsNumber()) {
    throwType(size.Env(), "size must be an integer, not " + describe(size));
  }
  const double number = size.As<Napi::Number>().DoubleValue();
  if (std::trunc(number) != number) {
    throwType(size.Env(), "size must be an integer, got " + size.ToString().Utf8Value());
  }
  // Every integer number from -2^63 up to below 2^63 converts exactly.
  if (number < -9223372036854775808.0) {
    throw Napi::Error::New(size.Env(), "size must be positive, got " + visagen::TextForm(number));
  }
  if (number >= 9223372036854775808.0) {
    throw Napi::Error::New(
        size.Env(), "size must be at most " + std::to_string(visagen::kMaxSize) + ", got " + visagen::TextForm(number));
  }
  return static_cast<std::int64_t>(number);
}

double number(const Napi::Value& value, const char* name) {
  if (!value.IsNumber()) {
    throwType(value.Env(), std::string("style.") + name + " must be a number, not " + describe(value));
  }
  return value.As<Napi::Number>().DoubleValue();
}

bool flag(const Napi::Value& value, const char* name) {
  if (!value.IsBoolean()) {
    throwType(value.Env(), std::string("style.") + name + " must be a boolean, not " + describe(value));
  }
  return value.As<Napi::Boolean>().Value();
}

visagen::LightnessRange lightness(const Napi::Value& value, const char* name) {
  if (!value.IsArray() || value.As<Napi::Array>().Length() != 2) {
    throwType(value.Env(), std::string("style.") + name + " must be an array of two numbers [min, max]");
  }
  const auto pair = value.As<Napi::Array>();
  return {number(pair.Get(0U), name), number(pair.Get(1U), name)};
}

std::vector<double> hues(const Napi::Value& value, const char* name) {
  if (!value.IsArray()) {
    throwType(value.Env(), std::string("style.") + name + " must be an array of numbers (degrees)");
  }
  const auto list = value.As<Napi::Array>();
  std::vector<double> result;
  for (std::uint32_t i = 0; i < list.Length(); ++i) {
    result.push_back(number(list.Get(i), name));
  }
  return result;
}

int hexDigit(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}

// "#rrggbb", "#rrggbbaa" (the "#" may be left out) or an array of three or
// four integers from 0 to 255; null for no background.
std::optional<visagen::RGBA> background(const Napi::Value& value, const char* name) {
  if (value.IsNull()) {
    return std::nullopt;
  }
  const std::string field = std::string("style.") + name;
  std::vector<int> channels;
  if (value.IsString()) {
    std::string text = value.As<Napi::String>().Utf8Value();
    if (!text.empty() && text[0] == '#') {
      text.erase(0, 1);
    }
    for (std::size_t i = 0; i + 1 < text.size() && (text.size() == 6 || text.size() == 8); i += 2) {
      const int high = hexDigit(text[i]);
      const int low = hexDigit(text[i + 1]);
      if (high < 0 || low < 0) {
        break;
      }
      channels.push_back(high * 16 + low);
    }
    if (channels.empty() || channels.size() * 2 != text.size()) {
      throwRange(value.Env(),
                 field + R"( must be "#rrggbb" or "#rrggbbaa", got ")" + value.As<Napi::String>().Utf8Value() + "\"");
    }
  } else if (value.IsArray() && (value.As<Napi::Array>().Length() == 3 || value.As<Napi::Array>().Length() == 4)) {
    const auto list = value.As<Napi::Array>();
    for (std::uint32_t i = 0; i < list.Length(); ++i) {
      const Napi::Value channel = list.Get(i);
      const double v = channel.IsNumber() ? channel.As<Napi::Number>().DoubleValue() : -1;
      if (!(v >= 0 && v <= 255 && std::trunc(v) == v)) {
        throwRange(value.Env(), field + " channels must be integers from 0 to 255");
      }
      channels.push_back(static_cast<int>(v));
    }
  } else {
    throwType(value.Env(), field + " must be a colour text \"#rrggbb[aa]\", an array [r, g, b, a?] or null");
  }
  const auto byte = [](int v) { return static_cast<std::uint8_t>(v); };
  return visagen::RGBA{byte(channels[0]), byte(channels[1]), byte(channels[2]),
                       byte(channels.size() == 4 ? channels[3] : 255)};
}

// The style fields: one line per field of the library's Style, under its
// JavaScript name.
struct StyleField {
  const char* name;
  void (*set)(visagen::Style& style, const Napi::Value& value, const char* name);
};

constexpr StyleField kStyleFields[] = {
    {"colorSaturation",
     [](visagen::Style& s, const Napi::Value& v, const char* n) { s.ColorSaturation = number(v, n); }},
    {"grayscaleSaturation",
     [](visagen::Style& s, const Napi::Value& v, const char* n) { s.GrayscaleSaturation = number(v, n); }},
    {"colorLightness",
     [](visagen::Style& s, const Napi::Value& v, const char* n) { s.ColorLightness = lightness(v, n); }},
    {"grayscaleLightness",
     [](visagen::Style& s, const Napi::Value& v, const char* n) { s.GrayscaleLightness = lightness(v, n); }},
    {"hues", [](visagen::Style& s, const Napi::Value& v, const char* n) { s.Hues = hues(v, n); }},
    {"background", [](visagen::Style& s, const Napi::Value& v, const char* n) { s.Background = background(v, n); }},
    {"iconPadding", [](visagen::Style& s, const Napi::Value& v, const char* n) { s.IconPadding = number(v, n); }},
    {"antiAlias", [](visagen::Style& s, const Napi::Value& v, const char* n) { s.AntiAlias = flag(v, n); }},
};

// A field set to undefined is left at its default, as JavaScript's own
// option objects treat it.
visagen::Style styleArgument(const Napi::Value& value) {
  visagen::Style style;
  if (value.IsUndefined() || value.IsNull()) {
    return style;
  }
  if (!value.IsObject() || value.IsArray()) {
    throwType(value.Env(), "style must be an object, not " + describe(value));
  }
  const auto object = value.As<Napi::Object>();
  const Napi::Array keys = object.GetPropertyNames();
  for (std::uint32_t i = 0; i < keys.Length(); ++i) {
    const std::string key = keys.Get(i).ToString().Utf8Value();
    const StyleField* found = nullptr;
    for (const StyleField& field : kStyleFields) {
      if (key == field.name) {
        found = &field;
      }
    }
    if (found == nullptr) {
      throwType(value.Env(), "unknown style field \"" + key + "\"");
    }
    const Napi::Value field = object.Get(key);
    if (!field.IsUndefined()) {
      found->set(style, field, found->name);
    }
  }
  return style;
}

// What one drawing needs, taken from the arguments on the JavaScript thread.
struct Request {
  std::string value;
  std::int64_t size = 0;
  visagen::Style style;
};

Request request(const Napi::CallbackInfo& info) {
  return {valueText(info[0]), sizeArgument(info[1]), styleArgument(info[2])};
}

enum class Format { svg, png, webp };

// One drawn picture: the SVG text, or the PNG or WebP bytes.
struct Picture {
  std::string svg;
  std::vector<std::uint8_t> bytes;
};

// The picture, or the library's message.
visagen::Result<Picture> draw(const Request& r, Format format) {
  visagen::Result<visagen::Icon> icon = visagen::Generate(r.value, r.size, r.style);
  if (!icon) {
    return icon.error();
  }
  Picture picture;
  if (format == Format::svg) {
    visagen::Result<std::string> svg = icon->ToSVG();
    if (!svg) {
      return svg.error();
    }
    picture.svg = std::move(svg).value();
  } else {
    visagen::Result<std::vector<std::uint8_t>> file = format == Format::png ? icon->ToPNG() : icon->ToWebP();
    if (!file) {
      return file.error();
    }
    picture.bytes = std::move(file).value();
  }
  return picture;
}

Napi::Value result(const Napi::Env& env, const Picture& picture, Format format) {
  if (format == Format::svg) {
    return Napi::String::New(env, picture.svg);
  }
  const auto buffer = Napi::Buffer<std::uint8_t>::Copy(env, picture.bytes.data(), picture.bytes.size());
  return {env, static_cast<napi_value>(buffer)};
}

template <Format format>
Napi::Value drawNow(const Napi::CallbackInfo& info) {
  const visagen::Result<Picture> picture = draw(request(info), format);
  if (!picture) {
    throw Napi::Error::New(info.Env(), picture.error().message());
  }
  return result(info.Env(), *picture, format);
}

// Draws on the libuv pool and settles a promise on the JavaScript thread.
class DrawWorker : public Napi::AsyncWorker {
 public:
  DrawWorker(const Napi::Env& env, Request r, Format format)
      : Napi::AsyncWorker(env, "visagen.draw"),
        deferred_(Napi::Promise::Deferred::New(env)),
        request_(std::move(r)),
        format_(format) {}

  [[nodiscard]] Napi::Promise promise() const { return deferred_.Promise(); }

 protected:
  void Execute() override {
    visagen::Result<Picture> picture = draw(request_, format_);
    if (picture) {
      picture_ = std::move(picture).value();
    } else {
      SetError(picture.error().message());
    }
  }
  void OnOK() override { deferred_.Resolve(result(Env(), picture_, format_)); }
  void OnError(const Napi::Error& error) override { deferred_.Reject(error.Value()); }

 private:
  Napi::Promise::Deferred deferred_;
  Request request_;
  Format format_;
  Picture picture_;
};

// Bad arguments reject the promise, as every failure of an async call does.
template <Format format>
Napi::Value drawLater(const Napi::CallbackInfo& info) {
  try {
    auto* worker = new DrawWorker(info.Env(), request(info), format);  // deletes itself when done
    const Napi::Promise promise = worker->promise();
    worker->Queue();
    return promise;
  } catch (const Napi::Error& error) {
    const auto deferred = Napi::Promise::Deferred::New(info.Env());
    deferred.Reject(error.Value());
    return deferred.Promise();
  }
}

Napi::Value hash(const Napi::CallbackInfo& info) {
  return Napi::String::New(info.Env(), visagen::ComputeHash(valueText(info[0])));
}

Napi::Object init(Napi::Env env, Napi::Object exports) {
  exports.Set("svg", Napi::Function::New<drawNow<Format::svg>>(env, "svg"));
  exports.Set("png", Napi::Function::New<drawNow<Format::png>>(env, "png"));
  exports.Set("webp", Napi::Function::New<drawNow<Format::webp>>(env, "webp"));
  exports.Set("svgAsync", Napi::Function::New<drawLater<Format::svg>>(env, "svgAsync"));
  exports.Set("pngAsync", Napi::Function::New<drawLater<Format::png>>(env, "pngAsync"));
  exports.Set("webpAsync", Napi::Function::New<drawLater<Format::webp>>(env, "webpAsync"));
  exports.Set("hash", Napi::Function::New<hash>(env, "hash"));
  auto fields = Napi::Array::New(env, std::size(kStyleFields));
  for (std::uint32_t i = 0; i < std::size(kStyleFields); ++i) {
    fields.Set(i, Napi::String::New(env, kStyleFields[i].name));
  }
  exports.Set("_styleFields", fields);  // for the tests: the declarations must name each
  exports.Set("libraryVersion", Napi::String::New(env, visagen::Version()));
  exports.Set("MAX_SIZE", Napi::Number::New(env, static_cast<double>(visagen::kMaxSize)));
  exports.Set("MAX_PNG_SIZE", Napi::Number::New(env, static_cast<double>(visagen::kMaxPNGSize)));
  exports.Set("MAX_WEBP_SIZE", Napi::Number::New(env, static_cast<double>(visagen::kMaxWebPSize)));
  return exports;
}

}  // namespace

NODE_API_MODULE(visagen, init)
