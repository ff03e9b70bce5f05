// Raw request bytes, as a client could send them on one connection, through
// the service's configured parser, router and response writer, in memory.
// Checks that every answer is well formed, that none carries a field the
// service does not write, and that the same bytes get the same answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "server/exchange.hpp"
#include "server/router.hpp"

namespace {

// Small PNGs keep the runs fast; the parser and the router see every size.
const visagen::server::PictureLimits kLimits{4096, 64};

// The fields a response may have, each followed by ": ".
constexpr std::string_view kFields[] = {"Date",
                                        "Content-Type",
                                        "Content-Length",
                                        "Cache-Control",
                                        "ETag",
                                        "Access-Control-Allow-Methods",
                                        "Access-Control-Allow-Headers",
                                        "Access-Control-Max-Age",
                                        "Access-Control-Allow-Origin",
                                        "X-Content-Type-Options",
                                        "Content-Security-Policy",
                                        "Allow",
                                        "Location",
                                        "Retry-After",
                                        "Connection"};

// Walks the responses: a status line, known fields, the blank line, and the
// body that Content-Length announces (HEAD answers have none, so a body
// that does not start another response is left unchecked).
void checkResponses(std::string_view bytes) {
  while (!bytes.empty()) {
    visagen::fuzz::check(bytes.starts_with("HTTP/1.1 "), "a response starts with its status line");
    const std::size_t headEnd = bytes.find("\r\n\r\n");
    visagen::fuzz::check(headEnd != std::string_view::npos, "a response head ends with a blank line");
    std::string_view head = bytes.substr(0, headEnd + 2);
    head.remove_prefix(head.find("\r\n") + 2);
    std::size_t length = 0;
    while (!head.empty()) {
      const std::size_t lineEnd = head.find("\r\n");
      const std::string_view line = head.substr(0, lineEnd);
      const std::size_t colon = line.find(": ");
      visagen::fuzz::check(colon != std::string_view::npos, "a field line has a name and a value");
      bool known = false;
      for (const std::string_view field : kFields) {
        known = known || line.substr(0, colon) == field;
      }
      visagen::fuzz::check(known, "a response has only the service's own fields");
      if (line.starts_with("Content-Length: ")) {
        length = std::stoul(std::string(line.substr(colon + 2)));
      }
      head.remove_prefix(lineEnd + 2);
    }
    bytes.remove_prefix(headEnd + 4);
    if (bytes.size() >= length && (bytes.size() == length || bytes.substr(length).starts_with("HTTP/1.1 "))) {
      bytes.remove_prefix(length);
    } else if (!bytes.starts_with("HTTP/1.1 ")) {
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static visagen::server::Metrics metrics(1);
  static visagen::server::Router router(kLimits, metrics, nullptr);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string answer = visagen::server::AnswerRequests(router, input);
  checkResponses(answer);
  visagen::fuzz::check(visagen::server::AnswerRequests(router, input) == answer, "the same bytes, the same answer");
  return 0;
}
