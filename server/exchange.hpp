// A connection in memory: the requests in a byte string answered one after
// another as a connection answers them, pictures drawn at once. For the
// tests and the fuzz target.
#pragma once

#include <string>
#include <string_view>

#include "server/router.hpp"

namespace visagen::server {

// The bytes the service would send in answer to `input`, up to the first
// response after which the connection closes, or up to a request left
// incomplete at the end of the input (which a connection would wait for).
std::string AnswerRequests(const Router& router, std::string_view input,
                           std::string_view date = "Thu, 01 Jan 1970 00:00:00 GMT");

}  // namespace visagen::server
