// -probe URL: a health check for images that have no curl.
#pragma once

#include <string>

namespace visagen::server {

// GETs `url` (http://HOST:PORT/PATH, HOST a numeric address or localhost)
// within a few seconds. Returns 0 when it answered 200, else 1 with `message`
// set to why.
int Probe(const std::string& url, std::string& message);

}  // namespace visagen::server
