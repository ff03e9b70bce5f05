/*
 * Takes a request head through checks in a fixed order: body, target length, Host, form of the
 * target, path, method, and for pictures the parameters and the entity tags. The first check that
 * fails gives the answer, so the order decides which status a request with several faults gets. A
 * Decision leaves here either with a finished response or, for a picture the client does not hold
 * yet, with the draw flag, the parsed picture and its tag. Deciding changes no state of the
 * router; the only member that changes later is the draining flag.
 */
#include "server/router.hpp"

#include "server/avatar.hpp"
#include "server/page.hpp"

namespace visagen::server {
namespace {

Response plain(int status, std::string_view text) {
  Response response;
  response.status = status;
  response.kind = Response::Kind::plain;
  response.contentType = "text/plain; charset=utf-8";
  response.body = Body::Static(text);
  return response;
}

Response preflight() {
  Response response;
  response.status = 204;
  response.kind = Response::Kind::preflight;
  response.allow = true;
  return response;
}

// 308 to a picture's one URL, as long-lived as the picture.
Response RedirectResponse(std::string location) {
  Response response;
  response.status = 308;
  response.kind = Response::Kind::redirect;
  response.contentType = "text/plain; charset=utf-8";
  // The body copies the location before the next line moves it away.
  response.body = Body::Text("this picture's URL is " + location + "\n");
  response.location = std::move(location);
  return response;
}

constexpr std::string_view kNotFound =
    "not found: pictures are /v1/{value}.svg, /v1/{value}.png and /avatar/{hash}; "
    "the page at / builds their URLs";

Decision answer(Route route, Response response) {
  Decision decision;
  decision.route = route;
  decision.response = std::move(response);
  return decision;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // Setting this bit turns "H" (0x48) into "h" (0x68) and leaves ":" and "/" as they are, since
    // they have it already. The prefix must therefore be in lower case.
    if ((text[i] | 0x20) != prefix[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

Decision Router::Decide(const RequestHead& request) const {
  // The body is never read, so the connection cannot go on after this.
  if (request.hasBody) {
    Decision decision = answer(Route::other, ErrorResponse(413, "requests have no body here"));
    decision.response.closeConnection = true;
    return decision;
  }
  std::string_view target = request.target;
  if (target.size() > kMaxTargetBytes) {
    return answer(Route::other, ErrorResponse(414, "request target over 4096 bytes"));
  }
  // HTTP/1.0 requests (version 10) pass whatever their number of Host fields.
  if (request.version >= 11 && request.hostFields != 1) {
    return answer(Route::other, ErrorResponse(400, "a request needs exactly one Host header"));
  }
  // CONNECT names a host and port: no method here has another form of
  // target, and no other method is allowed.
  if (request.method == Method::other && !target.starts_with('/') && target != "*") {
    Decision decision = answer(Route::other, ErrorResponse(405, "only GET, HEAD and OPTIONS are allowed"));
    decision.response.allow = true;
    return decision;
  }
  if (target == "*") {
    return answer(Route::other,
                  request.method == Method::options ? preflight() : ErrorResponse(400, "bad request target"));
  }
  // The absolute form names the host in the target; only the path matters here.
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (startsWithNoCase(target, scheme)) {
      target.remove_prefix(scheme.size());
      const std::size_t slash = target.find_first_of("/?");
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
      if (target.front() == '?') {
        return answer(Route::other, ErrorResponse(400, "bad request target"));
      }
      break;
    }
  }
  if (target.empty() || target.front() != '/') {
    return answer(Route::other, ErrorResponse(400, "bad request target"));
  }

  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  if (question != std::string_view::npos && query.empty()) {
    query = "&";  // a bare "?" is another spelling of no query, as a lone "&" is
  }
  Route route = Route::other;
  if (path == "/healthz") {
    route = Route::healthz;
  } else if (path == "/readyz") {
    route = Route::readyz;
  } else if (path == "/metrics") {
    route = Route::metrics;
  } else if ((path.starts_with("/v1/") && path.find('/', 4) == std::string_view::npos) ||
             (path.starts_with("/avatar/") && path.find('/', 8) == std::string_view::npos)) {
    route = Route::picture;
  } else if (path == "/") {
    route = Route::page;
  } else {
    return answer(Route::other, ErrorResponse(404, std::string(kNotFound)));
  }

  // Methods are judged after the path: an unknown path is 404 even for OPTIONS, and a 405 carries
  // the route it was meant for.
  switch (request.method) {
    case Method::get:
    case Method::head:
      break;
    case Method::options:
      return answer(route, preflight());
    case Method::other: {
      Decision decision = answer(route, ErrorResponse(405, "only GET, HEAD and OPTIONS are allowed"));
      decision.response.allow = true;
      return decision;
    }
  }
  switch (route) {
    case Route::healthz:
      return answer(route, plain(200, "ok\n"));
    case Route::readyz:
      return answer(route, Draining() ? plain(503, "draining\n") : plain(200, "ready\n"));
    case Route::metrics: {
      Response response = plain(200, {});
      response.contentType = "text/plain; version=0.0.4; charset=utf-8";
      // Without a callback the gauges keep their defaults. The draining flag is filled in here
      // because the router itself holds it.
      Gauges gauges = gauges_ ? gauges_() : Gauges{};
      gauges.draining = Draining();
      response.body = Body::Text(metrics_.Exposition(gauges));
      return answer(route, std::move(response));
    }
    case Route::page:
      return answer(route, PageResponse());
    case Route::picture:
    // Does not get this far: a path that matched no route was answered with 404 above.
    case Route::other:
      break;
  }
  return decidePicture(request, path, query);
}

Decision Router::decidePicture(const RequestHead& request, std::string_view path, std::string_view query) const {
  Decision decision;
  decision.route = Route::picture;
  Refusal refusal;
  // 4 and 8 are the lengths of "/v1/" and "/avatar/". Both readers fill the same picture and
  // refusal, so the steps below need not know which one ran.
  const bool read = path.starts_with("/v1/") ? ParsePicture(path.substr(4), query, limits_, decision.picture, refusal)
                                             : ParseAvatar(path.substr(8), query, limits_, decision.picture, refusal);
  if (!read) {
    decision.response = refusal.status == 308 ? RedirectResponse(std::move(refusal.location))
                                              : ErrorResponse(refusal.status, std::move(refusal.message));
    return decision;
  }
  // The tag is a digest of the picture's key, so it can be compared without drawing; it needs a
  // picture that was read successfully.
  decision.etag = ETagOf(decision.picture);
  // The header may come in several fields, and one match in any of them is enough for the 304. The
  // draw flag then stays false.
  for (const std::string_view field : request.ifNoneMatch) {
    if (IfNoneMatchMatches(field, decision.etag)) {
      decision.response.status = 304;
      decision.response.kind = Response::Kind::notModified;
      decision.response.etag = decision.etag;
      return decision;
    }
  }
  // The response stays at its defaults here; the caller makes it from the picture and the tag.
  decision.draw = true;
  return decision;
}

}  // namespace visagen::server
