#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace quenara::platform::http {

// Turns on TCP keep-alive with short probes (first after 30 s idle, then
// every 10 s, given up after 3 misses), so a phone that left the network
// without closing its connection is noticed within about a minute and its
// request ends.
void EnableKeepAliveProbes(boost::asio::ip::tcp::socket& socket);

// Address reuse for an open listening socket, before it is bound. POSIX:
// SO_REUSEADDR, so a restart binds at once although connections of the last
// run linger in TIME_WAIT. Windows: SO_EXCLUSIVEADDRUSE, since its
// SO_REUSEADDR would let a second program bind the same port and take over
// the connections; Windows binds past TIME_WAIT without it.
void SetListenerAddressReuse(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace quenara::platform::http
