// The access log: one JSON object per line on standard output. A picture's
// value is logged as a prefix of its digest unless the values are asked for.
#pragma once

#include <string>
#include <string_view>

#include "server/router.hpp"

namespace visagen::server {

struct LogEntry {
  std::string_view remote;  // the client's address
  Method method = Method::other;
  Route route = Route::other;
  const Picture* picture = nullptr;  // when the request named a picture
  int status = 0;
  std::size_t bodyBytes = 0;  // sent
  double seconds = 0;
  std::string_view cache;  // "hit", "miss" or empty
};

// The line, line break included. `logValues` writes the value itself.
std::string FormatLogLine(const LogEntry& entry, bool logValues, long long unixMilliseconds);

// JSON string contents: quotes, backslashes and controls escaped, bytes that
// are not UTF-8 as \u00XX of the byte.
std::string JsonEscape(std::string_view text);

}  // namespace visagen::server
