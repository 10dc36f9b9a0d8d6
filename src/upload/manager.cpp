#include "upload/manager.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <span>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/base/console.hpp"
#include "platform/base/spawned.hpp"
#include "platform/crypto/uuid.hpp"
#include "platform/mime/media.hpp"
#include "platform/os/file.hpp"
#include "platform/os/os.hpp"
#include "platform/zip/crc32.hpp"
#include "db/statement.hpp"

namespace quenara::upload {

namespace fs = std::filesystem;
using platform::os::PathFromUtf8;
using platform::os::PathToUtf8;
using platform::tus::Event;
using platform::tus::Refusal;

namespace {

std::string MetaValue(const Event& e, const std::string& key) {
  auto it = e.metadata.find(key);
  return it == e.metadata.end() ? std::string() : it->second;
}

constexpr fs::perms kDirMode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec;

}  // namespace

Manager::Manager(const config::Config& cfg, std::shared_ptr<db::Database> db, std::shared_ptr<guest::Service> guests,
                 platform::blocking::Pool& pool, net::any_io_executor ex)
    : cfg_(cfg),
      db_(std::move(db)),
      guestService_(std::move(guests)),
      pool_(pool),
      ex_(ex),
      tusDir_(cfg.TusDir()),
      created_(ex, 0),
      completed_(ex, 0),
      created_batches_(
          ex, kCreatedLimits, [this](std::vector<Event> batch) { return recordCreated(std::move(batch)); },
          "upload created batch"),
      completion_batches_(
          ex, kCompletionLimits, [this](std::vector<Event> batch) { return completeBatch(std::move(batch)); },
          "upload completion") {}

Result<std::shared_ptr<Manager>> Manager::NewManager(const config::Config& cfg, std::shared_ptr<db::Database> db,
                                                     std::shared_ptr<guest::Service> guests,
                                                     platform::blocking::Pool& pool, net::any_io_executor ex,
                                                     platform::blocking::Pool* writes) {
  if (auto st = platform::os::MakeDirAll(PathFromUtf8(cfg.TusDir()), kDirMode); !st) {
    return Wrap("create tus dir", st.error());
  }
  if (auto st = platform::os::MakeDirAll(PathFromUtf8(cfg.GuestsDir()), kDirMode); !st) {
    return Wrap("create guests dir", st.error());
  }
  std::shared_ptr<Manager> m(new Manager(cfg, std::move(db), std::move(guests), pool, ex));

  platform::tus::Config tc;
  tc.dir = PathFromUtf8(m->tusDir_);
  tc.base_path = "/api/uploads/";
  tc.max_size = cfg.MaxFileSizeBytes();
  tc.pool = &pool;
  tc.write_pool = writes;
  const fs::path upload_dir = PathFromUtf8(cfg.UploadDir);
  m->space_ = std::make_unique<platform::tus::SpaceGuard>(
      cfg.DiskReserveBytes(), [upload_dir]() -> std::optional<std::int64_t> {
        auto space = platform::os::VolumeSpace(upload_dir);
        if (!space) return std::nullopt;
        return static_cast<std::int64_t>(std::min<std::uint64_t>(space->free, INT64_MAX));
      });
  tc.space = m->space_.get();
  std::weak_ptr<Manager> weak = m;
  Manager* raw = m.get();
  tc.pre_create = [raw](const Event& e) { return raw->preCreate(e); };
  tc.on_created = [raw](Event e) -> net::awaitable<void> {
    {
      std::lock_guard lock(raw->pending_mu_);
      raw->pending_created_.insert(e.id);
    }
    co_await raw->created_.async_send(boost::system::error_code{}, std::move(e), net::use_awaitable);
  };
  tc.on_progress = m->ProgressSink();
  tc.on_completed = [raw](Event e) -> net::awaitable<void> {
    co_await raw->completed_.async_send(boost::system::error_code{}, std::move(e), net::use_awaitable);
  };
  std::shared_ptr<db::Database> database = m->db_;
  tc.finished_length = [database](const std::string& id) -> std::optional<std::int64_t> {
    // Placed, or being placed: the record names its target before the move.
    auto conn = database->Acquire();
    if (!conn) return std::nullopt;
    auto stmt = conn->Prepare(
        "SELECT size FROM uploads WHERE tus_id = ? AND stored_path IS NOT NULL "
        "AND (status = 'completed' OR (status = 'uploading' AND size > 0))");
    if (!stmt || !stmt->Bind(id)) return std::nullopt;
    auto row = stmt->Step();
    if (!row || !*row) return std::nullopt;
    return stmt->ColumnInt64(0);
  };
  auto server = platform::tus::Server::New(std::move(tc));
  if (!server) return Wrap("create tus handler", server.error());
  m->tus_ = std::move(server).value();

  net::co_spawn(ex, m->created_batches_.Feed(m->created_), ReportException("upload created loop"));
  net::co_spawn(ex, m->completion_batches_.Feed(m->completed_), ReportException("upload completion loop"));
  net::co_spawn(ex, m->handleProgress(), ReportException("upload progress loop"));
  return m;
}

std::string Manager::guestsDir() const { return cfg_.UploadDir + "/guests"; }

std::optional<Refusal> Manager::preCreate(const Event& event) {
  std::string token = MetaValue(event, "guestToken");
  if (token.empty()) return Refusal{401, "ERR_UPLOAD_REJECTED", "missing guestToken metadata", {}};
  auto g = guestService_->GetByToken(token);
  if (!g) return Refusal{401, "ERR_UPLOAD_REJECTED", "invalid guest token", {}};
  auto n = guestService_->ActiveUploadCount(g->ID);
  if (!n) return Refusal{500, "ERR_INTERNAL", "failed to check upload count", {}};
  if (*n >= cfg_.MaxConcurrentUploadsPerGuest) {
    return Refusal{429, "ERR_UPLOAD_REJECTED", "too many concurrent uploads", {}};
  }
  return std::nullopt;
}

Status Manager::onCreated(const Event& event) { return onCreatedBatch({event}); }

Status Manager::onCreatedBatch(const std::vector<Event>& events) {
  struct Row {
    std::string id, guest_id, tus_id, filename;
    std::int64_t size;
  };
  std::vector<Row> rows;
  std::unordered_map<std::string, std::string> guest_of;  // token -> guest id
  for (const auto& event : events) {
    std::string token = MetaValue(event, "guestToken");
    std::string filename = MetaValue(event, "filename");
    if (filename.empty()) filename = MetaValue(event, "name");
    if (filename.empty()) filename = "upload";
    auto known = guest_of.find(token);
    if (known == guest_of.end()) {
      auto g = guestService_->GetByToken(token);
      if (!g) return g.error();
      known = guest_of.emplace(token, g->ID).first;
    }
    auto id = platform::crypto::NewUUIDv4();
    if (!id) return id.error();
    rows.push_back(Row{*id, known->second, event.id, filename, event.size});
  }
  auto turn = db_->WriteTurn();
  auto conn = db_->Acquire();
  if (!conn) return conn.error();
  auto tx = conn->BeginImmediate();
  if (!tx) return tx.error();
  // A recovery pass may have recorded the upload while its created event
  // still waited in the queue: the record it wrote stands.
  auto stmt = tx->Prepare(
      "INSERT INTO uploads (id, guest_id, tus_id, original_filename, status, bytes_received, size) "
      "VALUES (?, ?, ?, ?, 'uploading', 0, ?) ON CONFLICT(tus_id) DO NOTHING");
  if (!stmt) return stmt.error();
  for (const auto& r : rows) {
    if (auto b = stmt->Bind(r.id, r.guest_id, r.tus_id, r.filename, r.size); !b) return b;
    if (auto row = stmt->Step(); !row) return row.error();
    if (auto reset = stmt->Reset(); !reset) return reset;
  }
  return tx->Commit();
}

net::awaitable<void> Manager::recordCreated(std::vector<Event> batch) {
  auto record = [this, batch] { return onCreatedBatch(batch); };
  Status st = co_await platform::blocking::RunCatching(pool_, std::move(record));
  if (!st) {
    // One bad event (a guest removed meanwhile) must not cost the others
    // their records.
    for (const auto& event : batch) {
      Status each = st;
      if (batch.size() > 1) {
        auto one = [this, event] { return onCreated(event); };
        each = co_await platform::blocking::RunCatching(pool_, std::move(one));
      }
      if (!each) WriteLine(stderr, "upload created error for " + event.id + ": " + each.error().message);
    }
  }
  std::lock_guard lock(pending_mu_);
  for (const auto& event : batch) pending_created_.erase(event.id);
}

platform::tus::EventSink Manager::ProgressSink() {
  Manager* raw = this;
  return [raw](Event e) -> net::awaitable<void> {
    std::lock_guard lock(raw->progress_mu_);
    raw->progress_[e.id] = e.offset;
    co_return;
  };
}

net::awaitable<void> Manager::handleProgress() {
  net::steady_timer timer(ex_);
  while (true) {
    timer.expires_after(kProgressFlushInterval);
    co_await timer.async_wait(net::use_awaitable);
    {
      std::lock_guard lock(progress_mu_);
      if (progress_.empty()) continue;
    }
    // A flush that fails keeps its offsets for the next one.
    auto flush = [this] { return FlushProgress(); };
    (void)co_await platform::blocking::RunCatching(pool_, std::move(flush));
  }
}

Status Manager::FlushProgress() {
  std::unordered_map<std::string, std::int64_t> batch;
  {
    std::lock_guard lock(progress_mu_);
    batch.swap(progress_);
  }
  std::unordered_map<std::string, std::int64_t> later;
  {
    // The record would not be found yet, and the offset would be lost.
    std::lock_guard lock(pending_mu_);
    for (auto it = batch.begin(); it != batch.end();) {
      if (pending_created_.count(it->first) != 0) {
        later.insert(*it);
        it = batch.erase(it);
      } else {
        ++it;
      }
    }
  }
  auto write = [&]() -> Status {
    if (batch.empty()) return Status{};
    auto turn = db_->WriteTurn();
    auto conn = db_->Acquire();
    if (!conn) return Wrap("record progress", conn.error());
    auto tx = conn->BeginImmediate();
    if (!tx) return Wrap("record progress", tx.error());
    // Only a record still in progress: a completion that came first keeps
    // the offset it wrote.
    auto stmt = tx->Prepare("UPDATE uploads SET bytes_received = ? WHERE tus_id = ? AND status = 'uploading'");
    if (!stmt) return Wrap("record progress", stmt.error());
    for (const auto& [id, offset] : batch) {
      if (auto b = stmt->Bind(offset, id); !b) return Wrap("record progress", b.error());
      if (auto row = stmt->Step(); !row) return Wrap("record progress", row.error());
      if (auto r = stmt->Reset(); !r) return Wrap("record progress", r.error());
    }
    if (auto st = tx->Commit(); !st) return Wrap("record progress", st.error());
    return Status{};
  };
  Status st = write();
  if (!st) later.merge(batch);
  if (!later.empty()) {
    std::lock_guard lock(progress_mu_);
    // An offset noted meanwhile is newer.
    for (auto& [id, offset] : later) progress_.try_emplace(id, offset);
  }
  return st;
}

net::awaitable<void> Manager::waitCreated(const std::string& id) {
  // The created loop records uploads in a few milliseconds; a minute is far
  // more than any busy database makes it wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(pending_mu_);
      if (pending_created_.count(id) == 0) co_return;
    }
    net::steady_timer timer(ex_, std::chrono::milliseconds(5));
    co_await timer.async_wait(net::as_tuple(net::use_awaitable));
  }
}

net::awaitable<void> Manager::completeBatch(std::vector<Event> events) {
  for (const auto& event : events) co_await waitCreated(event.id);
  // One step on the pool places them all; their folders are flushed in one
  // batch of the upload server's flusher, which holds no pool thread; one
  // more step writes their records.
  auto place = [this, events] {
    std::vector<Result<std::optional<Placed>>> out;
    out.reserve(events.size());
    for (const auto& event : events) {
      try {
        out.push_back(placeUpload(event));
      } catch (...) {
        out.push_back(MakeError(ExceptionText(std::current_exception())));
      }
    }
    return out;
  };
  auto placed = co_await platform::blocking::Run(pool_, std::move(place));

  std::vector<Status> outcome(events.size());
  std::vector<std::size_t> moved;
  std::vector<platform::tus::FlushSet> folders;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (!placed[i]) {
      outcome[i] = placed[i].error();
    } else if (*placed[i]) {
      moved.push_back(i);
      platform::tus::FlushSet folder;
      folder.dirs.push_back((*placed[i])->target.parent_path());
      folders.push_back(std::move(folder));
    }
  }
  auto flushed = co_await tus_->Flusher().FlushEach(std::move(folders));

  // Only the uploads whose folder is on the disk get their record; the
  // others stay 'uploading' with their target, for the recovery pass.
  auto ready = std::make_shared<std::vector<std::pair<std::size_t, Placed>>>();
  for (std::size_t k = 0; k < moved.size(); ++k) {
    const std::size_t i = moved[k];
    Placed& p = **placed[i];
    if (!flushed[k]) {
      outcome[i] = Wrap("move file: " + PathToUtf8(p.target.parent_path()), flushed[k].error());
    } else {
      ready->emplace_back(i, std::move(p));
    }
  }
  placed.clear();  // lets go of the uploads that failed
  if (!ready->empty()) {
    auto finish = [this, ready, events] {
      std::vector<Finished> finished;
      finished.reserve(ready->size());
      for (const auto& [i, p] : *ready) {
        finished.push_back(Finished{events[i].id, p.record.id, p.target, p.mime, p.size, p.crc32});
      }
      std::vector<Status> out;
      try {
        out = finishRecords(finished);
      } catch (...) {
        out.assign(finished.size(), MakeError(ExceptionText(std::current_exception())));
      }
      for (auto& [i, p] : *ready) p.serial.reset();
      return out;
    };
    auto finished = co_await platform::blocking::Run(pool_, std::move(finish));
    for (std::size_t k = 0; k < ready->size(); ++k) outcome[(*ready)[k].first] = std::move(finished[k]);
  }
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (!outcome[i]) WriteLine(stderr, "upload complete error for " + events[i].id + ": " + outcome[i].error().message);
  }
}

void Manager::markFailed(const std::string& id) {
  (void)db::RunStatement(*db_, "UPDATE uploads SET status = 'failed' WHERE id = ?", id);
}

Result<std::optional<Manager::Record>> Manager::lookupRecord(const std::string& tus_id) {
  auto conn = db_->Acquire();
  if (!conn) return Wrap("lookup upload", conn.error());
  auto stmt = conn->Prepare("SELECT id, guest_id, status, stored_path FROM uploads WHERE tus_id = ?");
  if (!stmt) return Wrap("lookup upload", stmt.error());
  if (auto b = stmt->Bind(tus_id); !b) return Wrap("lookup upload", b.error());
  auto row = stmt->Step();
  if (!row) return Wrap("lookup upload", row.error());
  if (!*row) return std::optional<Record>();
  return std::optional<Record>(Record{stmt->ColumnText(0), stmt->ColumnText(1), stmt->ColumnText(2), stmt->ColumnText(3)});
}

Status Manager::onComplete(const Event& event) {
  auto placed = placeUpload(event);
  if (!placed) return placed.error();
  if (!*placed) return Status{};
  const Placed& p = **placed;
  if (auto st = platform::os::SyncDir(p.target.parent_path()); !st) {
    return Wrap("move file: " + PathToUtf8(p.target.parent_path()), st.error());
  }
  return finishRecord(event.id, p.record, p.target, p.mime, p.size);
}

Result<std::optional<Manager::Placed>> Manager::placeUpload(const Event& event) {
  // Completions and a recovery pass may reach the same upload; one at a
  // time, each sees what the other did.
  auto serial = std::make_unique<CompletingUpload>(completing_, event.id);
  auto found = lookupRecord(event.id);
  if (!found) return found.error();
  if (!*found) {
    // Created, but the process ended before its record was written: the
    // upload was admitted, so it gets its record now rather than being lost.
    if (auto st = onCreated(event); !st) return Wrap("record upload", st.error());
    found = lookupRecord(event.id);
    if (!found) return found.error();
    if (!*found) return MakeError("lookup upload: no rows in result set");
  }
  const Record record = **found;
  if (record.status != "uploading") return std::optional<Placed>();

  const fs::path data = PathFromUtf8(tusDir_) / event.id;
  std::error_code ec;
  if (!fs::exists(data, ec) && !record.stored_path.empty()) {
    // Moved before the process ended; only its record was left to write.
    const fs::path placed = PathFromUtf8(record.stored_path);
    auto size = fs::file_size(placed, ec);
    if (ec) return MakeError("open tus file: open " + PathToUtf8(data) + ": " + SystemText(ec), ec);
    auto media = platform::mime::sniffMIME(placed);
    if (!media) return Wrap("sniff mime", media.error());
    if (auto st = finishRecord(event.id, record, placed, media->type, static_cast<std::int64_t>(size)); !st) {
      return st.error();
    }
    return std::optional<Placed>();
  }

  auto g = guestService_->GetByID(record.guest_id);
  if (!g) return g.error();

  // The upload server hands on the first bytes of an upload it wrote whole.
  Result<platform::mime::MediaType> media = MakeError("not sniffed");
  if (event.first_bytes) {
    media = platform::mime::sniffBytes(*event.first_bytes);
  } else {
    std::ifstream in(data, std::ios::binary);
    if (!in) {
      std::error_code open_ec(errno, std::generic_category());
      return MakeError("open tus file: open " + PathToUtf8(data) + ": " + SystemText(open_ec), open_ec);
    }
    media = platform::mime::sniffMIME(in);
  }
  if (!media) {
    markFailed(record.id);
    return Wrap("sniff mime", media.error());
  }

  // The target is written to the record before the move, so that a process
  // ending between the two still finds the file; a second attempt reuses it.
  fs::path target = PathFromUtf8(record.stored_path);
  if (target.empty()) {
    auto name = platform::crypto::NewUUIDv4();
    if (!name) {
      markFailed(record.id);
      return Wrap("move file", name.error());
    }
    const fs::path file_name = PathFromUtf8(*name + media->extension);
    target = (guest::GuestFolderPath(guestsDir(), g->FolderName) / file_name).lexically_normal();
    const std::string stored_path = PathToUtf8(target);
    if (auto st = db::RunStatement(*db_, "UPDATE uploads SET stored_path = ? WHERE id = ?", stored_path, record.id); !st) {
      return Wrap("move file", st.error());
    }
  }
  fs::rename(data, target, ec);
  if (ec) {
    if (auto copied = copyFile(data, target); !copied) {
      // The data file keeps the upload; a half-copied target would only
      // hold space on a disk that is full already. The record stays
      // 'uploading' with its target, so the next recovery pass (at start and
      // with every cleanup run) places it once there is room.
      fs::remove(target, ec);
      return Wrap("move file", copied.error());
    }
    fs::remove(data, ec);
  }
  // The record says `completed` only once the file's new name is on the
  // disk (the caller flushes the folder); until then a power cut leaves it
  // `uploading` with its target, which the recovery pass finishes.
  return std::optional<Placed>(Placed{std::move(serial), record, target, media->type, event.offset, event.crc32});
}

namespace {

constexpr std::string_view kCompleted =
    "UPDATE uploads SET stored_path = ?, size = ?, mime = ?, status = 'completed', "
    "bytes_received = ?, completed_at = ? WHERE id = ?";
// The UPDATE's trigger gives the upload its completion row, which the
// export reads the file's CRC-32 from.
constexpr std::string_view kCrc = "UPDATE upload_completions SET crc32 = ? WHERE upload_id = ?";

std::string Now() {
  return db::FormatTime(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

}  // namespace

Status Manager::writeCompleted(db::Transaction& tx, const Finished& f, const std::string& completed_at) {
  if (auto st = db::RunStatement(tx, kCompleted, PathToUtf8(f.placed), f.size, f.mime, f.size, completed_at, f.record_id);
      !st) {
    return st;
  }
  // Summed while it was written: in the same transaction.
  if (f.crc32) return db::RunStatement(tx, kCrc, static_cast<std::int64_t>(*f.crc32), f.record_id);
  return Status{};
}

void Manager::fillCrc(const Finished& f) {
  // Read once now, while the file is likely still in the page cache, after
  // the record says completed (so that the read does not delay it). A file
  // that cannot be read here keeps a NULL CRC, computed by the first export
  // that needs it.
  if (f.crc32) return;
  if (auto sum = platform::zip::FileCrc32(f.placed); sum && sum->size == static_cast<std::uint64_t>(f.size)) {
    (void)db::RunStatement(*db_, kCrc, static_cast<std::int64_t>(sum->crc32), f.record_id);
  }
}

void Manager::retireInfo(const std::string& tus_id) {
  if (tus_) {
    (void)tus_->store().Retire(tus_id);
    return;
  }
  std::error_code ec;
  fs::remove(PathFromUtf8(tusDir_) / (tus_id + ".info"), ec);
}

Status Manager::finishRecord(const std::string& tus_id, const Record& record, const fs::path& placed,
                             const std::string& mime, std::int64_t size, std::optional<std::uint32_t> crc32) {
  auto done = finishRecords({Finished{tus_id, record.id, placed, mime, size, crc32}});
  return done.front();
}

std::vector<Status> Manager::finishRecords(const std::vector<Finished>& finished) {
  for (const auto& f : finished) retireInfo(f.tus_id);
  const std::string completed_at = Now();
  auto write = [&](std::span<const Finished> some) -> Status {
    auto turn = db_->WriteTurn();
    auto conn = db_->Acquire();
    if (!conn) return conn.error();
    auto tx = conn->BeginImmediate();
    if (!tx) return tx.error();
    for (const auto& f : some) {
      if (auto st = writeCompleted(*tx, f, completed_at); !st) return st;
    }
    return tx->Commit();
  };
  std::vector<Status> out(finished.size());
  if (auto st = write(finished); !st) {
    out.assign(finished.size(), st);
    // One bad record must not cost the others theirs: each on its own.
    if (finished.size() > 1) {
      for (std::size_t i = 0; i < finished.size(); ++i) out[i] = write(std::span(finished).subspan(i, 1));
    }
  }
  for (std::size_t i = 0; i < finished.size(); ++i) {
    if (out[i]) fillCrc(finished[i]);
  }
  return out;
}

Status copyFile(const fs::path& source, const fs::path& target) {
  std::ifstream in(source, std::ios::binary);
  if (!in) {
    std::error_code ec(errno, std::generic_category());
    return MakeError("open " + PathToUtf8(source) + ": " + SystemText(ec), ec);
  }
  auto failed = [&target](const char* op, const Error& err) {
    return MakeError(std::string(op) + " " + PathToUtf8(target) + ": " + SystemText(err.code), err.code);
  };
  auto out = platform::os::AppendFile::Open(target, true);
  if (!out) return failed("open", out.error());
  std::vector<char> buf(256 * 1024);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    auto n = static_cast<std::size_t>(in.gcount());
    if (n == 0) break;
    std::size_t written = 0;
    if (auto st = out->Write(buf.data(), n, written); !st) return failed("write", st.error());
  }
  if (in.bad()) {
    std::error_code ec(errno, std::generic_category());
    return MakeError("read " + PathToUtf8(source) + ": " + SystemText(ec), ec);
  }
  // The caller removes the source once this returns: the copy must be on
  // the disk by then. Some file systems also report a lack of space only
  // when the data is flushed.
  if (auto st = out->Sync(); !st) return failed("flush", st.error());
  return Status{};
}

std::chrono::hours Manager::CleanupAge() const {
  // A value below one day would treat uploads in progress as abandoned, and a
  // huge one cannot be subtracted from the clock: both fall back to safe
  // bounds (the default of 7 days, and at most 100 years).
  std::int64_t days = cfg_.OrphanCleanupDays;
  if (days < 1) days = 7;
  if (days > 36500) days = 36500;
  return std::chrono::hours(days * 24);
}

bool Manager::awaitsPlacement(const std::string& tus_id) {
  // Every byte arrived, and the file was not refused for its type: the guest
  // is done, only placing it is left (a full guest folder, say). Such an
  // upload is never abandoned, however old.
  auto found = platform::tus::FileStore(PathFromUtf8(tusDir_)).Get(tus_id);
  if (!found.info || !found.info->Complete()) return false;
  auto record = lookupRecord(tus_id);
  return !record || !*record || (*record)->status != "failed";
}

Status Manager::CleanupOrphans() {
  const auto now = std::chrono::system_clock::now();
  const auto cutoff = now - CleanupAge();
  const std::string cutoff_text = db::FormatTime(std::chrono::time_point_cast<std::chrono::nanoseconds>(cutoff));

  auto conn = db_->Acquire();
  if (!conn) return conn.error();
  auto query = conn->Prepare("SELECT tus_id FROM uploads WHERE status = 'uploading' AND created_at < ?");
  if (!query) return query.error();
  if (auto b = query->Bind(cutoff_text); !b) return b;
  const fs::path tus = PathFromUtf8(tusDir_);
  std::error_code ec;
  for (bool first = true;; first = false) {
    auto row = query->Step();
    // The first step runs the query: a failure there stops the run; a later
    // one only ends the pass.
    if (!row) {
      if (first) return row.error();
      break;
    }
    if (!*row) break;
    std::string tus_id = query->ColumnText(0);
    if (!platform::tus::ValidUploadID(tus_id)) continue;
    if (awaitsPlacement(tus_id)) continue;
    space_->Release(tus_id);
    tus_->Forget(tus_id);
    fs::remove(tus / tus_id, ec);
    fs::remove(tus / (tus_id + ".info"), ec);
    fs::remove(tus / (tus_id + ".lock"), ec);
    // Only a record still in progress: an upload that was placed meanwhile
    // keeps its completed record.
    (void)db::RunStatement(*db_, "UPDATE uploads SET status = 'failed' WHERE tus_id = ? AND status = 'uploading'", tus_id);
  }

  fs::directory_iterator it(tus, ec);
  if (ec) return MakeError("open " + PathToUtf8(tus) + ": " + SystemText(ec), ec);
  const auto file_cutoff = fs::file_time_type::clock::now() - CleanupAge();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    std::error_code entry_ec;
    if (entry.is_directory(entry_ec)) continue;
    std::string name = PathToUtf8(entry.path().filename());
    auto ends_with = [&name](std::string_view suffix) {
      return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (ends_with(".info") || ends_with(".lock") || name.rfind("spare-", 0) == 0) continue;
    auto changed = entry.last_write_time(entry_ec);
    if (entry_ec) continue;
    if (changed < file_cutoff && !awaitsPlacement(name)) {
      space_->Release(name);
      tus_->Forget(name);
      fs::remove(tus / PathFromUtf8(name), entry_ec);
      fs::remove(tus / PathFromUtf8(name + ".info"), entry_ec);
      fs::remove(tus / PathFromUtf8(name + ".lock"), entry_ec);
    }
  }
  return Status{};
}

}  // namespace quenara::upload
