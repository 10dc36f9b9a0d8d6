/*
 * Tunes TCP sockets through per-platform options, as a best effort: errors are dropped, so a
 * caller cannot tell whether an option took effect.
 */
#include "platform/http/socket_options.hpp"

#if defined(_WIN32)
#include <mstcpip.h>
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace quenara::platform::http {

void EnableKeepAliveProbes(boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  socket.set_option(boost::asio::socket_base::keep_alive(true), ec);
  // The timings below matter only while keep-alive is on.
  if (ec) return;
#if defined(_WIN32)
  // Milliseconds here, seconds in the POSIX branch; the struct has no probe count, so the system's
  // own applies.
  tcp_keepalive ka{1, 30 * 1000, 10 * 1000};
  DWORD returned = 0;
  WSAIoctl(socket.native_handle(), SIO_KEEPALIVE_VALS, &ka, sizeof(ka), nullptr, 0, &returned, nullptr, nullptr);
#else
  int fd = socket.native_handle();
  int idle = 30;
  int interval = 10;
  // An idle peer that vanishes is given up after about 30 + 3 * 10 = 60 s.
  int count = 3;
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count));
#endif
}

void SetListenerAddressReuse(boost::asio::ip::tcp::acceptor& acceptor) {
  // Passing an error code keeps set_option from throwing, for instance on an acceptor not yet
  // open.
  boost::system::error_code ec;
#if defined(_WIN32)
  using exclusive = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  acceptor.set_option(exclusive(true), ec);
#else
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
#endif
}

}  // namespace quenara::platform::http
