/*
 * Runs one HTTP GET to its end on a private io_context and turns the outcome into an exit value.
 * The URL is first split into a numeric endpoint and a target; then connect, write and read are
 * chained, each started by the handler of the step before, beside a timer. A step that fails, or
 * the read when it ends, cancels the timer, and an expired timer closes the socket, so either side
 * lets the context run out of work. The handlers leave their result in two locals, which are read
 * after that.
 */
#include "server/probe.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <optional>

namespace visagen::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

constexpr std::chrono::seconds kProbeTimeout(5);

struct Url {
  std::string host;  // as the Host field writes it
  asio::ip::address address;
  unsigned short port = 80;
  std::string target;
};

std::optional<Url> parseUrl(std::string_view url) {
  if (!url.starts_with("http://")) {
    return std::nullopt;
  }
  url.remove_prefix(7);
  const std::size_t slash = url.find('/');
  Url parsed;
  parsed.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  const std::string_view authority = url.substr(0, slash);
  parsed.host = authority;
  std::string_view host = authority;
  std::string_view port;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    // Text after the bracket that is not a port, as in "[::1]x", fails the port check below.
    port = host.substr(close + 1);
    host = host.substr(1, close - 1);
  } else {
    const std::size_t colon = host.rfind(':');
    port = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
    // Without a colon this keeps the whole host. An unbracketed "::1" is cut into ":" and port 1,
    // and the address parse then refuses it.
    host = host.substr(0, colon);
  }
  if (!port.empty()) {
    // The size counts the colon, so one to five digits pass: at most 99999, which cannot overflow
    // before the range check.
    if (port.size() < 2 || port.size() > 6 || port.front() != ':') {
      return std::nullopt;
    }
    unsigned number = 0;
    for (const char c : port.substr(1)) {
      if (c < '0' || c > '9') {
        return std::nullopt;
      }
      number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number == 0 || number > 65535) {
      return std::nullopt;
    }
    parsed.port = static_cast<unsigned short>(number);
  }
  // No name lookup: the program is linked statically, without the resolver.
  ErrorCode error;
  parsed.address = asio::ip::make_address(host == "localhost" ? std::string_view("127.0.0.1") : host, error);
  if (error) {
    return std::nullopt;
  }
  return parsed;
}

}  // namespace

int Probe(const std::string& url, std::string& message) {
  const std::optional<Url> parsed = parseUrl(url);
  if (!parsed) {
    message = "probe: not a URL of the form http://ADDRESS:PORT/PATH: " + url;
    return 1;
  }
  // One request and its whole response, under one deadline: a peer that
  // sends a status line and then nothing fails the probe.
  asio::io_context context;
  tcp::socket socket(context);
  bool late = false;
  asio::steady_timer deadline(context, kProbeTimeout);
  deadline.async_wait([&](ErrorCode e) {
    // A cancelled timer runs this handler too, with an error set; only a real expiry may close the
    // socket.
    if (!e) {
      late = true;
      ErrorCode ignored;
      socket.close(ignored);
    }
  });
  // The write only refers to these bytes, so the string has to live until run() returns.
  const std::string request =
      "GET " + parsed->target + " HTTP/1.1\r\nHost: " + parsed->host + "\r\nConnection: close\r\n\r\n";
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> response;
  response.header_limit(16 * 1024);
  // A longer body ends the read with an error, so the probe fails even if the status was 200.
  response.body_limit(std::uint64_t{64} * 1024);
  ErrorCode error;
  socket.async_connect(tcp::endpoint(parsed->address, parsed->port), [&](ErrorCode connected) {
    if (connected) {
      error = connected;
      deadline.cancel();
      return;
    }
    asio::async_write(socket, asio::buffer(request), [&](ErrorCode written, std::size_t) {
      if (written) {
        error = written;
        deadline.cancel();
        return;
      }
      http::async_read(socket, buffer, response, [&](ErrorCode read, std::size_t) {
        error = read;
        deadline.cancel();
      });
    });
  });
  context.run();
  // Only the service's own words and numbers: no byte of the peer's.
  if (late) {
    message = "probe: " + url + ": no whole answer within " + std::to_string(kProbeTimeout.count()) + " s";
    return 1;
  }
  if (error) {
    message = "probe: " + url + ": " + error.message();
    return 1;
  }
  const unsigned status = response.get().result_int();
  if (status != 200) {
    message = "probe: " + url + ": status " + std::to_string(status);
    return 1;
  }
  return 0;
}

}  // namespace visagen::server
