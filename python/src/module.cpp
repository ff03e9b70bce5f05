// The Python module visagen._visagen: the library's pictures and hash for
// Python values.
//
// Each call turns its Python arguments into the library's (a value's text
// form and a Style) while it holds the GIL, then releases the GIL to draw:
// the library is safe from any number of threads, so Python threads draw in
// parallel. Library errors become ValueError with the library's message.
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "visagen/visagen.hpp"

namespace py = pybind11;

namespace {

// The text a Python value is hashed and drawn as: its own copy, or the
// bytes of an immutable object (str, bytes) that `keep` holds alive, so that
// they stay valid while the GIL is released.
struct ValueText {
  std::string owned;
  std::string_view borrowed;
  py::object keep;

  [[nodiscard]] std::string_view view() const { return keep ? borrowed : std::string_view(owned); }
};

ValueText ownedText(std::string text) { return {std::move(text), {}, {}}; }

std::string typeName(py::handle object) { return py::str(py::type::handle_of(object).attr("__name__")); }

// Python ints of any size: those that fit in 64 bits, signed or unsigned,
// are written in decimal; larger ones are refused rather than wrapped.
ValueText integerText(py::handle number) {
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (overflow == 0) {
    if (value == -1 && PyErr_Occurred() != nullptr) {
      throw py::error_already_set();
    }
    return ownedText(std::to_string(value));
  }
  if (overflow > 0) {
    const unsigned long long unsignedValue = PyLong_AsUnsignedLongLong(number.ptr());
    if (PyErr_Occurred() == nullptr) {
      return ownedText(std::to_string(unsignedValue));
    }
    PyErr_Clear();
  }
  throw py::value_error("an int value must fit in 64 bits (-2**63 to 2**64 - 1), got " + std::string(py::str(number)));
}

ValueText bufferText(py::handle object) {
  // A buffer that may change (a bytearray, a memoryview) is copied; the
  // drawing runs without the GIL.
  const py::buffer_info info = py::reinterpret_borrow<py::buffer>(object).request();
  if (PyBuffer_IsContiguous(info.view(), 'C') == 0) {
    throw py::type_error("a bytes-like value must be contiguous");
  }
  const auto size = static_cast<std::size_t>(info.itemsize * info.size);
  return ownedText(std::string(static_cast<const char*>(info.ptr), size));
}

// The int of an object with __index__, which may itself raise.
py::object index(py::handle object) {
  PyObject* number = PyNumber_Index(object.ptr());
  if (number == nullptr) {
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::object>(number);
}

// The kinds of value the library tells apart, from Python's own types: None
// is absent, str its UTF-8 bytes, bytes-like objects their bytes, bool
// "true"/"false" (before int: bool is an int), int its decimal digits,
// float its shortest general form.
ValueText valueText(py::handle value) {
  if (value.is_none()) {
    return ownedText({});
  }
  if (PyBool_Check(value.ptr())) {
    return ownedText(value.ptr() == Py_True ? "true" : "false");
  }
  if (PyUnicode_Check(value.ptr())) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (data == nullptr) {
      throw py::error_already_set();  // a lone surrogate has no UTF-8 form
    }
    return {{}, std::string_view(data, static_cast<std::size_t>(size)), py::reinterpret_borrow<py::object>(value)};
  }
  if (PyBytes_Check(value.ptr())) {
    return {{},
            std::string_view(PyBytes_AS_STRING(value.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(value.ptr()))),
            py::reinterpret_borrow<py::object>(value)};
  }
  if (PyLong_Check(value.ptr())) {
    return integerText(value);
  }
  if (PyFloat_Check(value.ptr())) {
    return ownedText(visagen::TextForm(PyFloat_AS_DOUBLE(value.ptr())));
  }
  if (PyObject_CheckBuffer(value.ptr()) != 0) {
    return bufferText(value);
  }
  if (PyIndex_Check(value.ptr()) != 0) {  // integers of other libraries (numpy.int64)
    return integerText(index(value));
  }
  throw py::type_error("value must be str, bytes, int, float, bool or None, not " + typeName(value));
}

// Sizes beyond 64 bits fail as the library's own checks would word it.
std::int64_t sizeArgument(py::handle size) {
  if (PyBool_Check(size.ptr()) || PyIndex_Check(size.ptr()) == 0) {
    throw py::type_error("size must be an int, not " + typeName(size));
  }
  const auto number = index(size);
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (overflow > 0) {
    throw py::value_error("size must be at most " + std::to_string(visagen::kMaxSize) + ", got " +
                          std::string(py::str(number)));
  }
  if (overflow < 0) {
    throw py::value_error("size must be positive, got " + std::string(py::str(number)) + ".000000");
  }
  return value;
}

double number(py::handle value, const char* name) {
  if (PyBool_Check(value.ptr()) || (PyFloat_Check(value.ptr()) == 0 && PyIndex_Check(value.ptr()) == 0)) {
    throw py::type_error(std::string(name) + " must be a number, not " + typeName(value));
  }
  const double result = PyFloat_AsDouble(value.ptr());
  if (result == -1.0 && PyErr_Occurred() != nullptr) {
    throw py::error_already_set();  // an int too large for a float
  }
  return result;
}

bool flag(py::handle value, const char* name) {
  if (!PyBool_Check(value.ptr())) {
    throw py::type_error(std::string(name) + " must be True or False, not " + typeName(value));
  }
  return value.ptr() == Py_True;
}

visagen::LightnessRange lightness(py::handle value, const char* name) {
  if (PySequence_Check(value.ptr()) == 0 || PyUnicode_Check(value.ptr()) || py::len(value) != 2) {
    throw py::type_error(std::string(name) + " must be a pair of numbers (min, max)");
  }
  const auto pair = py::reinterpret_borrow<py::sequence>(value);
  return {number(pair[0], name), number(pair[1], name)};
}

std::vector<double> hues(py::handle value, const char* name) {
  if (PyUnicode_Check(value.ptr()) || !py::isinstance<py::iterable>(value)) {
    throw py::type_error(std::string(name) + " must be an iterable of numbers (degrees)");
  }
  std::vector<double> result;
  for (const py::handle hue : value) {
    result.push_back(number(hue, name));
  }
  return result;
}

// "#rrggbb", "#rrggbbaa" (the "#" may be left out) or a tuple of three or
// four ints from 0 to 255; None for no background.
std::optional<visagen::RGBA> background(py::handle value, const char* name) {
  if (value.is_none()) {
    return std::nullopt;
  }
  std::vector<int> channels;
  if (PyUnicode_Check(value.ptr())) {
    std::string text = py::str(value);
    if (!text.empty() && text[0] == '#') {
      text.erase(0, 1);
    }
    const auto hex = [](char c) {
      return c >= '0' && c <= '9'   ? c - '0'
             : c >= 'a' && c <= 'f' ? c - 'a' + 10
             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                    : -1;
    };
    for (std::size_t i = 0; i + 1 < text.size() && (text.size() == 6 || text.size() == 8); i += 2) {
      const int high = hex(text[i]);
      const int low = hex(text[i + 1]);
      if (high < 0 || low < 0) {
        break;
      }
      channels.push_back(high * 16 + low);
    }
    if (channels.size() * 2 != text.size() || channels.empty()) {
      throw py::value_error(std::string(name) + R"( must be "#rrggbb" or "#rrggbbaa", got )" +
                            std::string(py::repr(value)));
    }
  } else if (PySequence_Check(value.ptr()) != 0 && (py::len(value) == 3 || py::len(value) == 4)) {
    for (const py::handle channel : py::reinterpret_borrow<py::sequence>(value)) {
      const bool isInt = PyLong_Check(channel.ptr()) && !PyBool_Check(channel.ptr());
      const long long v = isInt ? PyLong_AsLongLong(channel.ptr()) : -1;
      PyErr_Clear();
      if (!isInt || v < 0 || v > 255) {
        throw py::value_error(std::string(name) + " channels must be ints from 0 to 255, got " +
                              std::string(py::repr(value)));
      }
      channels.push_back(static_cast<int>(v));
    }
  } else {
    throw py::type_error(std::string(name) + " must be a colour text \"#rrggbb[aa]\", an (r, g, b[, a]) tuple or None");
  }
  const auto byte = [](int v) { return static_cast<std::uint8_t>(v); };
  return visagen::RGBA{byte(channels[0]), byte(channels[1]), byte(channels[2]),
                       byte(channels.size() == 4 ? channels[3] : 255)};
}

// The style keywords: one line per field of the library's Style, under its
// Python name.
struct StyleField {
  const char* name;
  void (*set)(visagen::Style& style, py::handle value, const char* name);
};

constexpr StyleField kStyleFields[] = {
    {"color_saturation", [](visagen::Style& s, py::handle v, const char* n) { s.ColorSaturation = number(v, n); }},
    {"grayscale_saturation",
     [](visagen::Style& s, py::handle v, const char* n) { s.GrayscaleSaturation = number(v, n); }},
    {"color_lightness", [](visagen::Style& s, py::handle v, const char* n) { s.ColorLightness = lightness(v, n); }},
    {"grayscale_lightness",
     [](visagen::Style& s, py::handle v, const char* n) { s.GrayscaleLightness = lightness(v, n); }},
    {"hues", [](visagen::Style& s, py::handle v, const char* n) { s.Hues = hues(v, n); }},
    {"background", [](visagen::Style& s, py::handle v, const char* n) { s.Background = background(v, n); }},
    {"icon_padding", [](visagen::Style& s, py::handle v, const char* n) { s.IconPadding = number(v, n); }},
    {"antialias", [](visagen::Style& s, py::handle v, const char* n) { s.AntiAlias = flag(v, n); }},
};

visagen::Style styleArgument(const char* function, const py::kwargs& keywords) {
  visagen::Style style;
  for (const auto& [key, value] : keywords) {
    const std::string name = py::str(key);
    const StyleField* field = nullptr;
    for (const StyleField& f : kStyleFields) {
      if (name == f.name) {
        field = &f;
      }
    }
    if (field == nullptr) {
      throw py::type_error(std::string(function) + "() got an unexpected keyword argument '" + name + "'");
    }
    field->set(style, value, field->name);
  }
  return style;
}

template <class T>
T valueOrRaise(visagen::Result<T>&& result) {
  if (!result) {
    throw py::value_error(result.error().message());
  }
  return std::move(result).value();
}

// Draws without the GIL; `Export` picks the format.
template <class Export>
auto draw(const char* function, py::handle value, py::handle size, const py::kwargs& keywords, Export exportIcon) {
  const ValueText text = valueText(value);
  const std::int64_t pixels = sizeArgument(size);
  const visagen::Style style = styleArgument(function, keywords);
  py::gil_scoped_release unlocked;
  const visagen::Icon icon = valueOrRaise(visagen::Generate(text.view(), pixels, style));
  return valueOrRaise(exportIcon(icon));
}

py::str svg(py::handle value, py::handle size, const py::kwargs& style) {
  const std::string document = draw("svg", value, size, style, [](const visagen::Icon& icon) { return icon.ToSVG(); });
  return {document.data(), document.size()};
}

py::bytes png(py::handle value, py::handle size, const py::kwargs& style) {
  const std::vector<std::uint8_t> file =
      draw("png", value, size, style, [](const visagen::Icon& icon) { return icon.ToPNG(); });
  return {reinterpret_cast<const char*>(file.data()), file.size()};
}

py::bytes webp(py::handle value, py::handle size, const py::kwargs& style) {
  const std::vector<std::uint8_t> file =
      draw("webp", value, size, style, [](const visagen::Icon& icon) { return icon.ToWebP(); });
  return {reinterpret_cast<const char*>(file.data()), file.size()};
}

std::string hash(py::handle value) {
  const ValueText text = valueText(value);
  return visagen::ComputeHash(text.view());
}

}  // namespace

PYBIND11_MODULE(_visagen, module) {
  module.doc() = "Deterministic identicons as SVG text, PNG or WebP bytes.";
  module.def("svg", &svg, py::arg("value"), py::arg("size") = 200,
             "The identicon of `value` at `size` pixels as one line of SVG text.");
  module.def("png", &png, py::arg("value"), py::arg("size") = 200,
             "The identicon of `value` at `size` pixels as the bytes of a PNG file.");
  module.def("webp", &webp, py::arg("value"), py::arg("size") = 200,
             "The identicon of `value` at `size` pixels as the bytes of a lossless WebP file.");
  module.def("hash", &hash, py::arg("value"),
             "The 40 lower-case hexadecimal digits of the SHA-1 of the value's text form.");
  py::tuple fields(std::size(kStyleFields));
  for (std::size_t i = 0; i < std::size(kStyleFields); ++i) {
    fields[i] = kStyleFields[i].name;
  }
  module.attr("_style_keywords") = fields;  // for the tests: the stubs must name each
  module.attr("library_version") = visagen::Version();
  module.attr("MAX_SIZE") = visagen::kMaxSize;
  module.attr("MAX_PNG_SIZE") = visagen::kMaxPNGSize;
  module.attr("MAX_WEBP_SIZE") = visagen::kMaxWebPSize;
}
