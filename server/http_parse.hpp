// The request parser as every connection configures it, and what the
// service reads of a parsed header, for the connection (whichever drives it:
// the service, the tests or the fuzz target).
#pragma once

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <string_view>

#include "server/metrics.hpp"
#include "server/response.hpp"
#include "server/router.hpp"

namespace visagen::server {

// A body is never read: a request that has one gets 413.
using RequestParser = boost::beast::http::request_parser<boost::beast::http::empty_body>;

inline constexpr std::size_t kMaxHeaderBytes = std::size_t{16} * 1024;

void ConfigureParser(RequestParser& parser);

// Views into the parser's header: valid while the parser is.
RequestHead ReadHead(const RequestParser& parser);

// The answer to a request that the parser refused, and the reason to count.
// `received` is what the parser was given from the start of the request: a
// request line over the limit is told apart by it (a long target, or no
// target at all).
Response ParseFailure(const boost::beast::error_code& error, const RequestParser& parser, RefusalReason& reason,
                      std::string_view received = {});

// How the connection goes on after this response to this request.
Persistence PersistenceOf(const RequestParser& parser, const Response& response);

// HEAD and 304 send the head alone.
bool SendsBody(const RequestHead& request, const Response& response);

}  // namespace visagen::server
