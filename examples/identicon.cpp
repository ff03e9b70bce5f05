// A program that uses visagen as an installed library: writes the identicon
// of a value as NAME.svg and NAME.png.
//
//   identicon VALUE [SIZE [NAME]]      (SIZE 200 and NAME "identicon" by default)
#include <visagen/visagen.hpp>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

// One check after close covers the whole job: a failed open or write leaves the stream in a failed
// state, and close flushes what is still buffered, so a late write error shows here too.
bool writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::cerr << "identicon: cannot write " << path << '\n';
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::cerr << "usage: identicon VALUE [SIZE [NAME]]\n";
    return 2;
  }
  const std::string_view value = argv[1];
  std::int64_t size = 200;
  if (argc > 2) {
    const std::string_view text = argv[2];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    // from_chars stops at the first character that does not fit, so "200px" parses as 200 with end
    // at the 'p'; comparing end with the end of the text rejects it. A number too large for 64
    // bits fails through error.
    if (error != std::errc() || end != text.data() + text.size()) {
      std::cerr << "identicon: SIZE must be a whole number, got " << text << '\n';
      return 2;
    }
  }
  const std::string name = argc > 3 ? argv[3] : "identicon";

  const visagen::Result<visagen::Icon> icon = visagen::Generate(value, size);
  if (!icon) {
    std::cerr << "identicon: " << icon.error().message() << '\n';
    return 1;
  }
  const visagen::Result<std::string> svg = icon->ToSVG();
  if (!svg) {
    std::cerr << "identicon: " << svg.error().message() << '\n';
    return 1;
  }
  // Both exports are made before either file is written, so a failed PNG export leaves no SVG
  // behind.
  const visagen::Result<std::vector<std::uint8_t>> png = icon->ToPNG();
  if (!png) {
    std::cerr << "identicon: " << png.error().message() << '\n';
    return 1;
  }
  const std::string_view pngBytes(reinterpret_cast<const char*>(png->data()), png->size());
  // The PNG is not attempted when the SVG cannot be written.
  if (!writeFile(name + ".svg", *svg) || !writeFile(name + ".png", pngBytes)) {
    return 1;
  }
  std::cout << "visagen " << visagen::Version() << ": wrote " << name << ".svg and " << name << ".png\n";
  return 0;
}
