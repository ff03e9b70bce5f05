// Raw request bytes, as a client could send them on one connection, through
// the service's connection (its parser, router and response writer), in
// memory with a clock of its own. Checks that every answer is well formed,
// that none carries a field the service does not write, that the same bytes
// get the same answer however they are split into reads, and that the
// connection never waits without a deadline.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "server/router.hpp"
#include "support/memory_connection.hpp"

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

// The bytes in pieces of 1 to 64 bytes, their lengths taken from the bytes
// themselves, a millisecond apart; then the end of the input. Like
// AnswerRequests, the connection counts into metrics of its own, so that the
// router's /metrics shows the same counts to both.
std::string answerInPieces(const visagen::server::Router& router, std::string_view input) {
  visagen::server::Metrics metrics(1);
  visagen::server::PictureCache cache(std::size_t{1} << 20);
  const visagen::server::ConnectionContext context{router, metrics, cache,
                                                   {},     nullptr, [] { return visagen::testing::kMemoryDate; }};
  visagen::testing::MemoryConnection connection(context);
  std::size_t at = 0;
  while (at < input.size() && !connection.Closed()) {
    const std::size_t piece = 1 + static_cast<unsigned char>(input[at]) % 64;
    connection.Send(input.substr(at, piece));
    at += piece;
    connection.Advance(std::chrono::milliseconds(1));
  }
  std::string answer = connection.TakeOutput();
  connection.SendEnd();
  answer += connection.TakeOutput();
  // Whatever it waits for now, it waits for within its deadlines.
  connection.Advance(std::chrono::minutes(10));
  visagen::fuzz::check(connection.Closed(), "a connection never waits without a deadline");
  return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static visagen::server::Metrics metrics(1);
  static visagen::server::Router router(kLimits, metrics, nullptr);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string answer = visagen::testing::AnswerRequests(router, input);
  checkResponses(answer);
  visagen::fuzz::check(visagen::testing::AnswerRequests(router, input) == answer, "the same bytes, the same answer");
  // In pieces, the answers agree with those to the whole input as far as
  // both go: the parser finds some faults only once a header has ended (a
  // bad byte in its first line), and the end of the input closes what was
  // left waiting.
  const std::string pieces = answerInPieces(router, input);
  visagen::fuzz::check(pieces.starts_with(answer) || answer.starts_with(pieces),
                       "the same answers however the bytes are split");
  checkResponses(pieces);
  return 0;
}
