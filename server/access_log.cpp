#include "server/access_log.hpp"

#include <cstdio>
#include <ctime>

namespace visagen::server {
namespace {

constexpr const char* kMethods[] = {"GET", "HEAD", "OPTIONS", "other"};
constexpr const char* kRoutes[] = {"picture", "healthz", "readyz", "metrics", "other", "page"};

// The length of the UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8Length(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else {
    return 0;
  }
  if (text.size() < length) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      return 0;
    }
  }
  const auto second = static_cast<unsigned char>(text[1]);
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
      (lead == 0xF4 && second > 0x8F)) {
    return 0;  // overlong, surrogate or beyond U+10FFFF
  }
  return length;
}

}  // namespace

std::string JsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text[0]);
    std::size_t take = 1;
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += static_cast<char>(byte);
    } else if (byte >= 0x80 && (take = utf8Length(text)) > 0) {
      out += text.substr(0, take);
    } else {
      take = 1;
      char escape[8];
      (void)std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    }
    text.remove_prefix(take);
  }
  return out;
}

std::string FormatLogLine(const LogEntry& entry, bool logValues, long long unixMilliseconds) {
  const auto seconds = static_cast<std::time_t>(unixMilliseconds / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char time[40];
  const std::size_t length = std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%S", &parts);
  char rest[96];
  (void)std::snprintf(rest, sizeof rest, ".%03dZ", static_cast<int>(unixMilliseconds % 1000));

  std::string line = R"({"time":")";
  line.append(time, length);
  line += rest;
  line += R"(","remote":")";
  line += JsonEscape(entry.remote);
  line += R"(","method":")";
  line += kMethods[static_cast<int>(entry.method)];
  line += R"(","route":")";
  line += kRoutes[static_cast<int>(entry.route)];
  line += '"';
  if (entry.picture != nullptr) {
    line += R"(,"format":")";
    line += FormatName(entry.picture->format);
    line += R"(","size":)";
    line += std::to_string(entry.picture->size);
    if (logValues) {
      line += R"(,"value":")";
      line += JsonEscape(entry.picture->value);
    } else {
      // Enough to follow one value through the log, not to read it back.
      line += R"(,"value_sha1":")";
      line += ComputeHash(entry.picture->value).substr(0, 12);
    }
    line += '"';
  }
  line += R"(,"status":)";
  line += std::to_string(entry.status);
  line += R"(,"bytes":)";
  line += std::to_string(entry.bodyBytes);
  (void)std::snprintf(rest, sizeof rest, R"(,"duration_ms":%.3f)", entry.seconds * 1000);
  line += rest;
  if (!entry.cache.empty()) {
    line += R"(,"cache":")";
    line += entry.cache;
    line += '"';
  }
  line += "}\n";
  return line;
}

}  // namespace visagen::server
