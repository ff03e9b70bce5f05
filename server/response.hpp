// Responses and the one place their bytes are written. Every header field
// comes from this service's own constants and computed values: no byte of a
// request ever reaches a response header. The one field near it is a
// redirect's Location, which the service writes from the value it decoded,
// escaped again (letters, digits, -._~!*'() and %XX only).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace visagen::server {

// Bytes that a response sends, kept alive by their owner (a cached picture,
// a rendered one, or a message) until the write is done.
struct Body {
  std::shared_ptr<const void> owner;
  std::string_view bytes;

  static Body Text(std::string text);
  // A PNG picture's bytes, shared with the cache.
  static Body Bytes(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
    const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return {std::move(bytes), view};
  }
  static Body Static(std::string_view text) { return {nullptr, text}; }
};

struct Response {
  enum class Kind {
    picture,      // long-lived, immutable, with its ETag
    notModified,  // 304 with the picture's ETag and caching headers
    preflight,    // the CORS preflight answer
    plain,        // health, readiness, metrics: never stored
    error,        // one line of text/plain, never stored
    redirect,     // 308 to a picture's one URL: as long-lived as the picture
    page,         // the page at /: stored for an hour
  };

  int status = 200;
  Kind kind = Kind::plain;
  std::string_view contentType;  // a constant
  Body body;
  std::string etag;              // quotes included; for pictures and 304
  bool svg = false;              // adds the content security policy
  std::string_view policy;       // for a page: its content security policy, a constant
  std::string location;          // for a redirect: a target the service wrote, never request bytes
  bool allow = false;            // adds Allow (405 and preflight)
  int retryAfterSeconds = 0;     // adds Retry-After when above 0
  bool closeConnection = false;  // the connection cannot be read further
};

// A "text/plain" error: the message and a line break.
Response ErrorResponse(int status, std::string message);

// How the connection goes on after the response.
enum class Persistence {
  keepAlive,     // HTTP/1.1: nothing to say
  keepAliveOld,  // HTTP/1.0 asked for it: "Connection: keep-alive"
  close,         // "Connection: close"
};

// The status line and the header fields, up to the empty line. `date` is
// the IMF-fixdate of now. Content-Length is the body's length also when the
// body is not sent (HEAD).
std::string WriteHead(const Response& response, Persistence persistence, std::string_view date);

// The reason phrase of each status this service sends.
std::string_view ReasonPhrase(int status);

// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT") of a time in seconds.
std::string HttpDate(long long secondsSinceEpoch);

}  // namespace visagen::server
