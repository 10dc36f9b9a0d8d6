// The server's entry: start-up in a fixed order, the banner, the listeners,
// and a graceful stop on an interrupt or terminate signal.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "admin/firewall_watch.hpp"
#include "admin/handlers.hpp"
#include "admin/phones.hpp"
#include "config/config.hpp"
#include "platform/base/console.hpp"
#include "db/db.hpp"
#include "gallery/previews.hpp"
#include "guest/handlers.hpp"
#include "guest/service.hpp"
#include "middleware/session.hpp"
#include "platform/blocking/pool.hpp"
#include "platform/http/server.hpp"
#include "platform/crypto/random.hpp"
#include "platform/os/addresses.hpp"
#include "platform/os/firewall.hpp"
#include "platform/os/keep_awake.hpp"
#include "platform/os/os.hpp"
#include "platform/os/power.hpp"
#include "platform/os/stop_signals.hpp"
#include "platform/staticfs/tree.hpp"
#include "server/listeners.hpp"
#include "server/server.hpp"
#include "startup/banner.hpp"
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

// The pool that writes upload bodies: apart from the blocking pool, so
// that a crowd of uploads never makes a lookup wait; its work is short
// writes into the page cache, so a few threads serve it.
std::size_t WriteThreadCount() {
  unsigned hw = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(std::size_t{hw} * 4, 8, 32);
}

// Makes or checks the certificate the HTTPS listener will load, and says
// which one it is.
void PrepareCertificate(const config::Config& cfg) {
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
}

// The firewall's first answer, before the server says it is ready, so that
// a line about it comes with the start's lines; later checks follow every
// minute.
void WatchFirewall(const std::shared_ptr<admin::FirewallWatch>& watch, platform::blocking::Pool& pool,
                   net::any_io_executor ex) {
  std::promise<void> checked;
  net::post(pool.executor_context(), [&watch, &checked] {
    watch->Check();
    checked.set_value();
  });
  checked.get_future().wait();
  admin::StartFirewallWatch(watch, pool, std::move(ex), std::chrono::seconds(60));
}

// Keeps the PC awake (when the configuration asks for it) and says so.
// Called on the main thread, which lives until the stop.
std::unique_ptr<platform::os::KeepAwake> KeepAwake(const config::Config& cfg) {
  if (!cfg.KeepAwake) return nullptr;
  auto kept = platform::os::KeepAwake::Start(platform::os::SystemAwakeCalls(), platform::os::SystemAwakeMethod());
  if (!kept) {
    Out(startup::KeepAwakeLine(kept.error()));
    return nullptr;
  }
  Out(startup::KeepAwakeLine(Status{}));
  return std::move(kept).value();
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
  platform::blocking::Pool writes(WriteThreadCount());
  auto manager = upload::Manager::NewManager(cfg, *database, guests, pool, net::make_strand(ioc), &writes);
  if (!manager) Fail("upload manager error", manager.error());
  (*manager)->RemoveInterruptedWrites();
  if (auto recovered = (*manager)->RecoverInterrupted(); !recovered) {
    Err("upload recovery error: " + recovered.error().message);
  }

  auto sessions = middleware::NewSessionStore(cfg.SessionSecret);

  auto web = platform::staticfs::Tree(webfiles::Files()).Sub("dist");
  if (!web) Fail("web fs error", web.error());

  auto phones = std::make_shared<admin::Phones>();
  admin::FirewallWatch::Options firewall_options;
  firewall_options.program = platform::os::PathToUtf8(*platform::os::ExecutablePath());
  firewall_options.port = static_cast<std::uint16_t>(cfg.TLSEnabled ? cfg.TLSPort : cfg.Port);
  firewall_options.windows_firewall = platform::os::HasWindowsFirewall();
  auto firewall = std::make_shared<admin::FirewallWatch>(platform::os::SystemFirewallServices(),
                                                         std::move(firewall_options),
                                                         platform::os::RankedLanAddresses, Out);

  server::Server::Deps deps;
  auto previews = std::make_shared<gallery::Previews>(*database, gallery::PreviewsDir(cfg.UploadDir));
  auto screens =
      std::make_shared<gallery::Previews>(*database, gallery::ScreensDir(cfg.UploadDir), gallery::ImageKind::kScreen);
  deps.guests = guest::Handler::NewHandler(guests, *database, previews, screens, pool);
  deps.sessions = sessions;
  deps.uploads = (*manager)->Handler();
  deps.phones = phones;
  admin::Venue venue{platform::os::RankedLanAddresses, platform::os::ReadPowerStatus, firewall, phones};
  deps.admin = admin::Handler::NewHandler(cfg, *database, cfg.UploadDir, sessions, pool, std::move(venue));
  auto app = server::Server::New(cfg, std::move(web).value(), std::move(deps));

  server::StartCleanup(*manager, pool, net::make_strand(ioc));

  Out(startup::Banner(cfg, platform::os::RankedLanAddresses()));

  // Subscribe before any listener runs, so an early signal is not lost.
  platform::os::StopSignals stop(ioc);

  if (cfg.TLSEnabled) PrepareCertificate(cfg);

  std::vector<std::shared_ptr<platform::http::Server>> servers;
  for (auto& listener : server::Listeners(cfg, app->handler())) {
    const std::string failure = listener.failure;
    auto srv = server::StartListener(ioc, std::move(listener), Out, [failure](const Error& err) { Fail(failure, err); });
    if (!srv) Fail(failure, srv.error());
    servers.push_back(*srv);
  }

  auto awake = KeepAwake(cfg);
  WatchFirewall(firewall, pool, net::make_strand(ioc));

  std::vector<std::thread> io_threads;
  for (unsigned i = 0; i < IoThreadCount(); ++i) io_threads.emplace_back([&ioc] { ioc.run(); });

  Out("\nPress Ctrl+C to stop.\n" + std::string(40, '=') + "\n");

  stop.Wait();

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (auto& srv : servers) srv->Shutdown(deadline);

  ioc.stop();
  for (auto& t : io_threads) t.join();
  writes.Stop();
  pool.Stop();
  if (std::getenv("QUENARA_LOG_FLUSHES") != nullptr) {
    // For the benchmarks: how many flushes the durable steps cost.
    const auto f = (*manager)->Flushes();
    WriteLine(stderr, "flushes: " + std::to_string(f.requests) + " requests in " + std::to_string(f.batches) +
                          " batches: " + std::to_string(f.file_flushes) + " files, " + std::to_string(f.dir_flushes) +
                          " folders, " + std::to_string(f.volume_flushes) + " volumes");
  }
  if (awake) awake->Release();
  (*database)->Close();
  Out("Stopped.\n");
  stop.Finished();
  return 0;
}
