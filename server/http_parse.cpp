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

Response ParseFailure(const boost::beast::error_code& error, const RequestParser& parser, RefusalReason& reason) {
  Response response;
  const std::size_t target = parser.get().target().size();
  if (error != http::error::header_limit) {
    reason = RefusalReason::malformed;
    response = ErrorResponse(400, "malformed request");
  } else if (target == 0 || target > kMaxTargetBytes) {
    // The parser takes the request line first: without a target, the line
    // alone passed the limit.
    reason = RefusalReason::targetTooLong;
    response = ErrorResponse(414, "request target over 4096 bytes");
  } else {
    reason = RefusalReason::headerTooLarge;
    response = ErrorResponse(431, "request header over 16384 bytes");
  }
  // Where the next request would begin is unknown.
  response.closeConnection = true;
  return response;
}

Persistence PersistenceOf(const RequestParser& parser, const Response& response, bool closing) {
  if (closing || response.closeConnection || !parser.keep_alive()) {
    return Persistence::close;
  }
  return parser.get().version() >= 11 ? Persistence::keepAlive : Persistence::keepAliveOld;
}

bool SendsBody(const RequestHead& request, const Response& response) {
  return request.method != Method::head && response.kind != Response::Kind::notModified && response.status != 204;
}

}  // namespace visagen::server
