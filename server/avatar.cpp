#include "server/avatar.hpp"

#include <algorithm>
#include <charconv>
#include <string>

namespace visagen::server {
namespace {

// The padding that leaves no room for the grid at any avatar size: the
// cells are 0 pixels wide, so no shape paints a pixel and the PNG is
// transparent all over.
constexpr std::string_view kBlankPadding = "0.499999";

bool isHex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// A whole number held to [1, most]; anything else is the default.
std::int64_t readSize(std::string_view text, std::int64_t most) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::min(kAvatarDefaultSize, most);
  }
  text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
  if (text.size() > 9) {
    return most;
  }
  std::int64_t size = 0;
  std::from_chars(text.data(), text.data() + text.size(), size);
  return std::clamp<std::int64_t>(size, 1, most);
}

}  // namespace

bool ParseAvatar(std::string_view path, std::string_view query, const PictureLimits& limits, Picture& picture,
                 Refusal& refusal) {
  // Gravatar's URLs end in .jpg or nothing, and the picture is a PNG then;
  // .webp asks for the WebP of the same raster.
  std::string_view format = "png";
  for (const std::string_view extension : {".jpg", ".jpeg", ".png", ".webp"}) {
    if (path.ends_with(extension)) {
      path.remove_suffix(extension.size());
      format = extension == ".webp" ? "webp" : "png";
      break;
    }
  }
  if ((path.size() != 32 && path.size() != 64) || !std::all_of(path.begin(), path.end(), isHex)) {
    refusal = {404,
               "not found: an avatar is /avatar/{32 or 64 hexadecimal digits}, with .jpg, .jpeg, .png, .webp or none",
               {}};
    return false;
  }
  std::string hash(path);
  std::transform(hash.begin(), hash.end(), hash.begin(),
                 [](char c) { return c >= 'A' ? static_cast<char>(c | 0x20) : c; });

  // As nginx's $arg_ variables read a query, which the cache key in front of
  // the service is made of: the first of each name with "=" counts, in
  // either case, s before size and d before default, and an empty one is none.
  const auto first = [&](std::string_view wanted) {
    std::size_t start = 0;
    while (start <= query.size()) {
      const std::size_t end = std::min(query.find('&', start), query.size());
      const std::string_view item = query.substr(start, end - start);
      start = end + 1;
      const std::size_t equals = item.find('=');
      if (equals == wanted.size() && std::equal(wanted.begin(), wanted.end(), item.begin(), [](char a, char b) {
            return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b | 0x20) : b);
          })) {
        return item.substr(equals + 1);
      }
    }
    return std::string_view();
  };
  const auto decoded = [](std::string_view raw) {
    std::string text;
    return PercentDecode(raw, text) ? text : std::string();
  };
  const std::string_view sizeText = !first("s").empty() ? first("s") : first("size");
  const std::string fallback = decoded(!first("d").empty() ? first("d") : first("default"));
  const std::int64_t most = std::min(kAvatarMaxSize, limits.maxPNGSize);
  const std::int64_t size = sizeText.empty() ? std::min(kAvatarDefaultSize, most) : readSize(decoded(sizeText), most);
  if (fallback == "404") {
    refusal = {404, "no picture was uploaded for this hash (d=404 asks for this answer instead of one)", {}};
    return false;
  }
  std::string v1Query = "size=" + std::to_string(size);
  if (fallback == "blank") {
    v1Query += "&padding=";
    v1Query += kBlankPadding;
    hash = "blank";  // one blank picture for every hash
  }
  return ParsePicture(hash + "." + std::string(format), v1Query, limits, picture, refusal);
}

}  // namespace visagen::server
