#include "server/http_parse.hpp"

#include <boost/beast/http/error.hpp>

namespace visagen::server {

namespace http = boost::beast::http;

void ConfigureParser(RequestParser& parser) {
  parser.header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
  parser.eager(false);
}

RequestHead ReadHead(const RequestParser& parser) {
  const auto& request = parser.get();
  RequestHead head;
  switch (request.method()) {
    case http::verb::get:
      head.method = Method::get;
      break;
    case http::verb::head:
      head.method = Method::head;
      break;
    case http::verb::options:
      head.method = Method::options;
      break;
    default:
      head.method = Method::other;
      break;
  }
  head.target = request.target();
  head.version = request.version() >= 11 ? 11 : 10;
  head.hostFields = static_cast<int>(request.count(http::field::host));
  const auto length = parser.content_length();
  head.hasBody = (length && *length > 0) || parser.chunked() || request.count(http::field::transfer_encoding) > 0;
  const auto [first, last] = request.equal_range(http::field::if_none_match);
  for (auto it = first; it != last; ++it) {
    head.ifNoneMatch.push_back(it->value());
  }
  return head;
}

namespace {

// The length of the target in a request line that the parser did not take:
// the bytes after the method and its space, up to the next space or line
// end; 0 when no method and space come first.
std::size_t targetIn(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == 0 || space == std::string_view::npos || space > 32) {
    return 0;  // no method of this service is longer
  }
  line.remove_prefix(space + 1);
  return std::min(line.find_first_of(" \r\n"), line.size());
}

}  // namespace

Response ParseFailure(const boost::beast::error_code& error, const RequestParser& parser, RefusalReason& reason,
                      std::string_view received) {
  Response response;
  std::size_t target = parser.get().target().size();
  // A parsed request line has a target; without one, the line alone passed
  // the limit, with a long target in it or with none.
  const bool lineParsed = target > 0;
  if (!lineParsed) {
    target = targetIn(received);
  }
  if (error != http::error::header_limit) {
    reason = RefusalReason::malformed;
    response = ErrorResponse(400, "malformed request");
  } else if (target > kMaxTargetBytes) {
    reason = RefusalReason::targetTooLong;
    response = ErrorResponse(414, "request target over 4096 bytes");
  } else if (!lineParsed && received.find('\n') == std::string_view::npos) {
    // (A parser fed a read at a time takes no line before the whole header:
    // a line that ended is one of a header whose fields passed the limit.)
    reason = RefusalReason::malformed;
    response = ErrorResponse(400, "request line over 16384 bytes");
  } else {
    reason = RefusalReason::headerTooLarge;
    response = ErrorResponse(431, "request header over 16384 bytes");
  }
  // Where the next request would begin is unknown.
  response.closeConnection = true;
  return response;
}

Persistence PersistenceOf(const RequestParser& parser, const Response& response) {
  if (response.closeConnection || !parser.keep_alive()) {
    return Persistence::close;
  }
  return parser.get().version() >= 11 ? Persistence::keepAlive : Persistence::keepAliveOld;
}

bool SendsBody(const RequestHead& request, const Response& response) {
  return request.method != Method::head && response.kind != Response::Kind::notModified && response.status != 204;
}

}  // namespace visagen::server
