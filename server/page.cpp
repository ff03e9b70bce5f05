/*
 * Builds the response for the built-in page from two compiled-in texts, passing the HTML on as a
 * string_view instead of assembling a string.
 */
#include "server/page.hpp"

#include "server/page_text.hpp"  // made from server/page/ at configure time

namespace visagen::server {

std::string_view PageHtml() { return kPageHtml; }

std::string_view PagePolicy() { return kPagePolicy; }

Response PageResponse() {
  Response response;
  response.kind = Response::Kind::page;
  response.contentType = "text/html; charset=utf-8";
  response.policy = PagePolicy();
  response.body = Body::Static(PageHtml());
  return response;
}

}  // namespace visagen::server
