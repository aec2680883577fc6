// Boost.Beast names shared by the server's units.
#pragma once

// clang-format off
#include <utility>  // before Asio, whose coroutine header needs std::exchange
// clang-format on
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <string_view>

namespace kelvara::hotreload {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Request = http::request<http::string_body>;

inline std::string_view View(beast::string_view s) { return {s.data(), s.size()}; }

}  // namespace kelvara::hotreload
