#include "server/probe.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <optional>

namespace visagen::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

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
    port = host.substr(close + 1);
    host = host.substr(1, close - 1);
  } else {
    const std::size_t colon = host.rfind(':');
    port = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
    host = host.substr(0, colon);
  }
  if (!port.empty()) {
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
  beast::error_code error;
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
  asio::io_context context;
  beast::tcp_stream stream(context);
  stream.expires_after(std::chrono::seconds(5));
  beast::error_code error;
  std::optional<http::response<http::string_body>> response;
  // The whole exchange runs under the one deadline.
  stream.async_connect(tcp::endpoint(parsed->address, parsed->port), [&](beast::error_code e) {
    if (e) {
      error = e;
      return;
    }
    auto request = std::make_shared<http::request<http::empty_body>>(http::verb::get, parsed->target, 11);
    request->set(http::field::host, parsed->host);
    request->set(http::field::connection, "close");
    http::async_write(stream, *request, [&, request](beast::error_code written, std::size_t) {
      if (written) {
        error = written;
        return;
      }
      auto buffer = std::make_shared<beast::flat_buffer>();
      response.emplace();
      http::async_read(stream, *buffer, *response, [&, buffer](beast::error_code read, std::size_t) {
        if (read) {
          error = read;
          response.reset();
        }
      });
    });
  });
  context.run();
  if (error || !response) {
    message = "probe: " + url + ": " + (error ? error.message() : "no answer");
    return 1;
  }
  if (response->result_int() != 200) {
    message = "probe: " + url + ": status " + std::to_string(response->result_int());
    return 1;
  }
  return 0;
}

}  // namespace visagen::server
