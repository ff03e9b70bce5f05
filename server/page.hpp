// The page at "/": one self-contained HTML page that builds picture URLs,
// shows the SVG and the PNG side by side and copies the URL and an <img>
// tag. Its inline style and script are allowed by their hashes alone.
#pragma once

#include <string_view>

#include "server/response.hpp"

namespace visagen::server {

// The page's HTML, and its content security policy with the SHA-256 hashes
// of its inline style and script (server/page/, hashed at configure time).
std::string_view PageHtml();
std::string_view PagePolicy();

Response PageResponse();

}  // namespace visagen::server
