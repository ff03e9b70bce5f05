// The avatar URLs that applications build for Gravatar and Libravatar:
// /avatar/{hash}[.jpg|.jpeg|.png]?s=..&d=..&r=..&f=.. (or the long keys
// size, default, rating, forcedefault). The picture is that of the hash text
// in lower case, at the size asked for: the very picture of
// /v1/{hash}.png?size=N, with its key, ETag and cache entry.
#pragma once

#include <cstdint>
#include <string_view>

#include "server/picture.hpp"

namespace visagen::server {

inline constexpr std::int64_t kAvatarDefaultSize = 80;
inline constexpr std::int64_t kAvatarMaxSize = 2048;

// Reads the path after "/avatar/" (without the query) and the query. Sizes
// are never refused: a size that is a whole number is held to 1 to 2048 (and
// to the largest PNG size), any other the default 80. d=404 answers 404 (no
// picture was uploaded, so the application falls back), d=blank a
// transparent picture, any other d the identicon; r and f change nothing,
// and other parameters are left alone as Gravatar leaves them. Of repeated
// keys the first counts, s before size and d before default (as a cache key
// made of nginx's $arg_s, $arg_size, $arg_d and $arg_default tells them
// apart). False with a 404 for d=404 and for a path that is no hash.
bool ParseAvatar(std::string_view path, std::string_view query, const PictureLimits& limits, Picture& picture,
                 Refusal& refusal);

}  // namespace visagen::server
