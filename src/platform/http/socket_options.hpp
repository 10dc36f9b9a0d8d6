#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace quenara::platform::http {

// Turns on TCP keep-alive with short probes (first after 30 s idle, then
// every 10 s, given up after 3 misses), so a phone that left the network
// without closing its connection is noticed within about a minute and its
// request ends.
void EnableKeepAliveProbes(boost::asio::ip::tcp::socket& socket);

}  // namespace quenara::platform::http
