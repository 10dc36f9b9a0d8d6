// The server's entry: start-up in a fixed order, the banner, the listeners,
// and a graceful stop on an interrupt or terminate signal.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "admin/handlers.hpp"
#include "config/config.hpp"
#include "platform/base/console.hpp"
#include "db/db.hpp"
#include "guest/handlers.hpp"
#include "guest/service.hpp"
#include "middleware/session.hpp"
#include "platform/blocking/pool.hpp"
#include "platform/http/server.hpp"
#include "platform/crypto/random.hpp"
#include "platform/os/os.hpp"
#include "platform/os/stop_signals.hpp"
#include "platform/staticfs/tree.hpp"
#include "server/server.hpp"
#include "startup/banner.hpp"
#include "server/redirect.hpp"
#include "startup/cli.hpp"
#include "tlsutil/cert.hpp"
#include "upload/manager.hpp"
#include "webfiles/webfiles.hpp"

namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
using namespace quenara;

// Every console text goes out in one write.
void Out(const std::string& text) { WriteLine(stdout, text); }
void Err(const std::string& text) { WriteLine(stderr, text); }

[[noreturn]] void Fail(const std::string& prefix, const Error& err) {
  Err(prefix + ": " + err.message + "\n");
  std::fflush(stdout);
  std::_Exit(1);
}

Result<fs::path> executableDir() {
  auto exe = platform::os::ExecutablePath();
  if (!exe) return exe.error();
  return exe->parent_path();
}

// The I/O threads: a small pool, at least two so that one slow handler step
// does not hold every connection.
unsigned IoThreadCount() {
  unsigned hw = std::thread::hardware_concurrency();
  return std::clamp(hw, 2U, 4U);
}

// The blocking pool: database statements, file moves and writes, bcrypt.
// More threads than cores, since most of its work waits on the disk.
std::size_t BlockingThreadCount() {
  unsigned hw = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(std::size_t{hw} * 4, 8, 32);
}

}  // namespace

int main(int argc, char** argv) {
  platform::os::PrepareConsole();
  platform::crypto::InitOpenSSL();
  std::vector<std::string> args = platform::os::Arguments(argc, argv);
  const std::string program = argc > 0 ? argv[0] : "quenara-server";
  auto parsed = startup::ParseCommandLine(args);
  switch (parsed.kind) {
    case startup::ParseOutcome::Kind::kHelp:
      Err(startup::Usage(program));
      return 0;
    case startup::ParseOutcome::Kind::kError:
      Err(parsed.message + "\n" + startup::Usage(program));
      return 2;
    case startup::ParseOutcome::Kind::kRun:
      break;
  }

  auto exe_dir = executableDir();
  if (!exe_dir) Fail("executable path", exe_dir.error());

  fs::path config_path = platform::os::PathFromUtf8(parsed.line.config_path);
  if (!config_path.is_absolute()) config_path = *exe_dir / config_path;

  auto loaded = config::Load(config_path);
  if (!loaded) Fail("config error", loaded.error());
  config::Config cfg = std::move(loaded).value();
  cfg.ResolvePaths(*exe_dir);

  using fs::perms;
  auto dir_mode = perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec;
  if (auto made = platform::os::MakeDirAll(platform::os::PathFromUtf8(cfg.UploadDir), dir_mode); !made) {
    Fail("create upload dir", made.error());
  }

  auto database = db::Database::Open(platform::os::PathFromUtf8(cfg.DBPath));
  if (!database) Fail("db error", database.error());

  net::io_context ioc;
  platform::blocking::Pool pool(BlockingThreadCount());

  auto guests = guest::NewService(*database, cfg.GuestsDir());
  auto manager = upload::Manager::NewManager(cfg, *database, guests, pool, net::make_strand(ioc));
  if (!manager) Fail("upload manager error", manager.error());
  if (auto recovered = (*manager)->RecoverInterrupted(); !recovered) {
    Err("upload recovery error: " + recovered.error().message);
  }

  auto sessions = middleware::NewSessionStore(cfg.SessionSecret);

  auto web = platform::staticfs::Tree(webfiles::Files()).Sub("dist");
  if (!web) Fail("web fs error", web.error());

  server::Server::Deps deps;
  deps.guests = guest::Handler::NewHandler(guests, pool);
  deps.sessions = sessions;
  deps.uploads = (*manager)->Handler();
  auto admin = admin::Handler::NewHandler(cfg, *database, cfg.UploadDir, sessions, pool);
  deps.admin = [admin](platform::router::Router& open, platform::router::Router& guarded) {
    using platform::http::Request;
    using platform::http::ResponseWriter;
    open.Post("/login", [admin](Request& q, ResponseWriter& w) -> net::awaitable<void> { co_await admin->Login(q, w); });
    open.Post("/logout", [admin](Request& q, ResponseWriter& w) -> net::awaitable<void> { co_await admin->Logout(q, w); });
    guarded.Get("/stats", [admin](Request& q, ResponseWriter& w) -> net::awaitable<void> { co_await admin->Stats(q, w); });
    guarded.Get("/guests",
                [admin](Request& q, ResponseWriter& w) -> net::awaitable<void> { co_await admin->ListGuests(q, w); });
    guarded.Get("/guests/{id}/files", [admin](Request& q, ResponseWriter& w) -> net::awaitable<void> {
      co_await admin->ListGuestFiles(q, w);
    });
    guarded.Get("/files/{id}/download", [admin](Request& q, ResponseWriter& w) -> net::awaitable<void> {
      co_await admin->DownloadFile(q, w);
    });
  };
  auto app = server::Server::New(cfg, std::move(web).value(), std::move(deps));

  server::StartCleanup(*manager, pool, net::make_strand(ioc));

  Out(startup::Banner(cfg, startup::lanIPv4()));

  // Subscribe before any listener runs, so an early signal is not lost.
  platform::os::StopSignals stop(ioc);

  std::vector<std::shared_ptr<platform::http::Server>> servers;
  // Prints the start line, then opens the port; a failure ends the process.
  auto start_listener = [&](const std::string& line, const std::string& failure, const std::string& addr,
                            platform::http::ServerOptions options, platform::http::Handler handler) {
    Out(line);
    auto srv = platform::http::Server::Create(ioc, std::move(options), std::move(handler));
    if (auto st = srv->Listen(addr); !st) Fail(failure, st.error());
    srv->Serve([failure](const Error& err) { Fail(failure, err); });
    servers.push_back(srv);
  };

  if (cfg.TLSEnabled) {
    auto prepared = tlsutil::PrepareCertificate(cfg.TLSCertPath, cfg.TLSKeyPath, cfg.TLSAutoGenerate,
                                                tlsutil::CollectLANHosts());
    if (!prepared.ok()) Fail("TLS certificate error", prepared.status.error());
    if (prepared.info->CustomCert) {
      Out("TLS certificate: " + prepared.info->Summary() + "\n");
      if (cfg.PublicHost.empty()) {
        Out("WARNING: set public_host to your domain (e.g. photos.example.com) so guests avoid certificate warnings\n");
      }
    } else {
      Out("TLS: using auto-generated self-signed certificate\n");
    }
    {
      const std::string failure = "HTTPS server error";
      Out("HTTPS listening on port " + std::to_string(cfg.TLSPort) + "\n");
      auto context = platform::http::MakeTLSContext(cfg.TLSCertPath, cfg.TLSKeyPath);
      if (!context) Fail(failure, context.error());
      platform::http::ServerOptions options;
      options.tls = *context;
      auto srv = platform::http::Server::Create(ioc, std::move(options), app->handler());
      if (auto st = srv->Listen(cfg.TLSAddr()); !st) Fail(failure, st.error());
      srv->Serve([failure](const Error& err) { Fail(failure, err); });
      servers.push_back(srv);
    }
    if (cfg.Port > 0) {
      // Only the header timeout: the redirect answers at once anyway.
      platform::http::ServerOptions options;
      options.idle_timeout.reset();
      start_listener("HTTP  listening on port " + std::to_string(cfg.Port) + " (redirects to HTTPS)\n",
                     "HTTP redirect error", cfg.Addr(), options,
                     server::HTTPToHTTPSRedirect(cfg.PublicHost, cfg.TLSPort));
    }
  } else {
    start_listener("HTTP listening on port " + std::to_string(cfg.Port) + "\n", "server error", cfg.Addr(),
                   platform::http::ServerOptions{}, app->handler());
  }

  std::vector<std::thread> io_threads;
  for (unsigned i = 0; i < IoThreadCount(); ++i) io_threads.emplace_back([&ioc] { ioc.run(); });

  Out("\nPress Ctrl+C to stop.\n" + std::string(40, '=') + "\n");

  stop.Wait();

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (auto& srv : servers) srv->Shutdown(deadline);

  ioc.stop();
  for (auto& t : io_threads) t.join();
  pool.Stop();
  (*database)->Close();
  stop.Finished();
  return 0;
}
