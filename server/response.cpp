/*
 * Builds response bodies and turns a Response into the text of its head. The kind selects the
 * caching fields and those that go with them, while the flags and optional values of the Response
 * add the rest independently. The body is not written here: the head only states its length, and
 * the bytes stay with their owner.
 */
#include "server/response.hpp"

#include <ctime>

namespace visagen::server {

Body Body::Text(std::string text) {
  auto owner = std::make_shared<const std::string>(std::move(text));
  // The view is taken from the string in its final place: a short string keeps its characters
  // inside the object, so a view taken before the move would dangle.
  const std::string_view bytes = *owner;
  return {std::move(owner), bytes};
}

Response ErrorResponse(int status, std::string message) {
  Response response;
  response.status = status;
  response.kind = Response::Kind::error;
  response.contentType = "text/plain; charset=utf-8";
  message += '\n';
  response.body = Body::Text(std::move(message));
  return response;
}

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 304:
      return "Not Modified";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

std::string HttpDate(long long secondsSinceEpoch) {
  const auto time = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm parts{};
  gmtime_r(&time, &parts);
  char text[32];
  // With a four-digit year the text has 29 characters, which fit with the terminating null.
  const std::size_t length = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return {text, length};
}

std::string WriteHead(const Response& response, Persistence persistence, std::string_view date) {
  std::string head;
  head.reserve(384);
  head += "HTTP/1.1 ";
  head += std::to_string(response.status);
  head += ' ';
  head += ReasonPhrase(response.status);
  head += "\r\nDate: ";
  head += date;
  // A 304 or 204 is sent without a body, so it describes none.
  if (response.kind != Response::Kind::notModified && response.status != 204) {
    head += "\r\nContent-Type: ";
    head += response.contentType;
    head += "\r\nContent-Length: ";
    head += std::to_string(response.body.bytes.size());
  }
  switch (response.kind) {
    case Response::Kind::picture:
    case Response::Kind::notModified:
      // 31536000 seconds are 365 days. A 304 repeats the fields of the picture it stands for.
      head += "\r\nCache-Control: public, max-age=31536000, immutable\r\nETag: ";
      head += response.etag;
      break;
    case Response::Kind::preflight:
      head +=
          "\r\nAccess-Control-Allow-Methods: GET, HEAD, OPTIONS"
          "\r\nAccess-Control-Allow-Headers: If-None-Match\r\nAccess-Control-Max-Age: 86400";
      break;
    case Response::Kind::redirect:
      head += "\r\nCache-Control: public, max-age=31536000, immutable\r\nLocation: ";
      head += response.location;
      break;
    case Response::Kind::page:
      head += "\r\nCache-Control: public, max-age=3600";
      break;
    case Response::Kind::plain:
    case Response::Kind::error:
      head += "\r\nCache-Control: no-store";
      break;
  }
  head += "\r\nAccess-Control-Allow-Origin: *\r\nX-Content-Type-Options: nosniff";
  // The fixed policy for SVG wins over one set in the response, so the field is written at most
  // once.
  if (response.svg) {
    head += "\r\nContent-Security-Policy: default-src 'none'";
  } else if (!response.policy.empty()) {
    head += "\r\nContent-Security-Policy: ";
    head += response.policy;
  }
  if (response.allow) {
    head += "\r\nAllow: GET, HEAD, OPTIONS";
  }
  if (response.retryAfterSeconds > 0) {
    head += "\r\nRetry-After: ";
    head += std::to_string(response.retryAfterSeconds);
  }
  switch (persistence) {
    // HTTP/1.1 connections persist by default.
    case Persistence::keepAlive:
      break;
    case Persistence::keepAliveOld:
      head += "\r\nConnection: keep-alive";
      break;
    case Persistence::close:
      head += "\r\nConnection: close";
      break;
  }
  // Each field starts with its line break rather than ending with one, so the first break here
  // ends the last field and the second is the empty line.
  head += "\r\n\r\n";
  return head;
}

}  // namespace visagen::server
