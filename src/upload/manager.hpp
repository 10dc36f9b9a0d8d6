#pragma once

// The upload endpoint and what the system does with its uploads: admission
// (pre-create), a record per created upload, progress, and the completion
// that type-checks a finished file and moves it into its guest's folder.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "config/config.hpp"
#include "db/db.hpp"
#include "guest/service.hpp"
#include "platform/blocking/pool.hpp"
#include "platform/http/handler.hpp"
#include "platform/tus/server.hpp"
#include "upload/batches.hpp"

namespace quenara::upload {

namespace net = boost::asio;

class Manager : public std::enable_shared_from_this<Manager> {
 public:
  // Makes the tus and guests folders, configures the upload server and
  // starts the three event loops on `ex`. Upload bodies are written on
  // `writes` when given, so that lookups and records on `pool` never queue
  // behind them.
  static Result<std::shared_ptr<Manager>> NewManager(const config::Config& cfg, std::shared_ptr<db::Database> db,
                                                     std::shared_ptr<guest::Service> guests,
                                                     platform::blocking::Pool& pool, net::any_io_executor ex,
                                                     platform::blocking::Pool* writes = nullptr);

  // The upload endpoint's handler (paths below /api/uploads/).
  platform::http::Handler Handler() const { return tus_->Handler(); }
  // The flushes its durable steps made so far.
  platform::tus::FlushCounts Flushes() const { return tus_->Flushes(); }

  // One cleanup run: uploads left unfinished since before the cutoff are
  // marked failed and their files removed, and old files in the tus folder
  // go; finished uploads still waiting to be placed stay. Blocks: run it on
  // the blocking pool.
  Status CleanupOrphans();
  // The age after which an unfinished upload counts as abandoned.
  std::chrono::hours CleanupAge() const;

  // The promises of disk space to unfinished uploads.
  const platform::tus::SpaceGuard& space() const { return *space_; }

  std::string guestsDir() const;
  const std::string& tusDir() const { return tusDir_; }

  // Finishes what an ended process left half done (blocking; run it before
  // serving): uploads created without their record get one, finished
  // uploads that were never placed are placed now, and the bytes unfinished
  // uploads still expect are promised to them again. A failure with one upload
  // is written to stderr and the pass goes on; only a database that cannot
  // be read stops it.
  Status RecoverInterrupted();
  // Removes what information writes cut off by an ended process left: the
  // temporary files, whose old information file still stands. Only before
  // serving, since later a write may be in flight.
  void RemoveInterruptedWrites();

  // Handles one finished upload (blocking); public for tests.
  Status onComplete(const platform::tus::Event& event);
  Status onCreated(const platform::tus::Event& event);
  // Records created uploads in one transaction: creations that arrive
  // together share one write of the database.
  Status onCreatedBatch(const std::vector<platform::tus::Event>& events);

  // The upload server's progress sink: it notes the upload's latest offset
  // and returns at once, so an upload's body never waits on the database.
  platform::tus::EventSink ProgressSink();
  // Writes the offsets noted since the last flush, one UPDATE per upload in
  // one transaction (blocking). Offsets of uploads whose record is still to
  // be written, and all of them when the write fails, wait for the next.
  Status FlushProgress();
  // How often the noted offsets are written.
  static constexpr std::chrono::seconds kProgressFlushInterval{1};

 private:
  Manager(const config::Config& cfg, std::shared_ptr<db::Database> db, std::shared_ptr<guest::Service> guests,
          platform::blocking::Pool& pool, net::any_io_executor ex);

  // Blocking: the upload server runs it on the pool.
  std::optional<platform::tus::Refusal> preCreate(const platform::tus::Event& event);
  // Records a batch of created uploads; one that fails is tried event by event.
  net::awaitable<void> recordCreated(std::vector<platform::tus::Event> batch);
  net::awaitable<void> handleProgress();
  net::awaitable<void> completeBatch(std::vector<platform::tus::Event> events);
  void markFailed(const std::string& id);
  struct Record {
    std::string id;
    std::string guest_id;
    std::string status;
    std::string stored_path;  // set just before the file is moved
  };
  Result<std::optional<Record>> lookupRecord(const std::string& tus_id);
  bool awaitsPlacement(const std::string& tus_id);
  // `crc32`: the data's CRC-32 when the upload server summed it as it
  // wrote; otherwise the file is read for it.
  Status finishRecord(const std::string& tus_id, const Record& record, const std::filesystem::path& placed,
                      const std::string& mime, std::int64_t size, std::optional<std::uint32_t> crc32 = std::nullopt);
  // A placed upload whose record is left to write.
  struct Finished {
    std::string tus_id;
    std::string record_id;
    std::filesystem::path placed;
    std::string mime;
    std::int64_t size = 0;
    std::optional<std::uint32_t> crc32;
  };
  // Writes the completed records in one transaction (blocking); when that
  // fails, each in its own. One outcome per upload.
  std::vector<Status> finishRecords(const std::vector<Finished>& finished);
  Status writeCompleted(db::Transaction& tx, const Finished& f, const std::string& completed_at);
  // Sums a file the upload server did not, and records its CRC-32.
  void fillCrc(const Finished& f);
  void retireInfo(const std::string& tus_id);
  // Waits until the created event of `id` has been recorded.
  net::awaitable<void> waitCreated(const std::string& id);

  const config::Config& cfg_;
  std::shared_ptr<db::Database> db_;
  std::shared_ptr<guest::Service> guestService_;
  platform::blocking::Pool& pool_;
  net::any_io_executor ex_;
  std::shared_ptr<platform::tus::Server> tus_;
  std::unique_ptr<platform::tus::SpaceGuard> space_;
  std::string tusDir_;

  EventChannel created_;
  EventChannel completed_;

  // The latest offset of each upload that reported progress since the last
  // flush.
  std::mutex progress_mu_;
  std::unordered_map<std::string, std::int64_t> progress_;

  // Uploads whose completion is running (on the blocking pool), each held by
  // one completion or recovery at a time.
  struct Completing {
    std::mutex mu;
    std::condition_variable released;
    std::set<std::string> ids;
  };
  class CompletingUpload {
   public:
    CompletingUpload(Completing& c, std::string id) : c_(c), id_(std::move(id)) {
      std::unique_lock lock(c_.mu);
      c_.released.wait(lock, [this] { return c_.ids.count(id_) == 0; });
      c_.ids.insert(id_);
    }
    ~CompletingUpload() {
      {
        std::lock_guard lock(c_.mu);
        c_.ids.erase(id_);
      }
      c_.released.notify_all();
    }
    CompletingUpload(const CompletingUpload&) = delete;
    CompletingUpload& operator=(const CompletingUpload&) = delete;

   private:
    Completing& c_;
    std::string id_;
  };
  // A completion whose file is in the guest's folder: the folder's flush
  // and the record are left. Holds the upload for its completion.
  struct Placed {
    std::unique_ptr<CompletingUpload> serial;
    Record record;
    std::filesystem::path target;
    std::string mime;
    std::int64_t size = 0;
    std::optional<std::uint32_t> crc32;
  };
  // Checks and moves a finished upload (blocking); nothing when no step is
  // left (done before, or placed already and only its record was written).
  Result<std::optional<Placed>> placeUpload(const platform::tus::Event& event);

  // Completions run in batches, two at a time, an upload in one running
  // batch at most; the answer to an upload's last PATCH waits only while
  // 1,024 wait.
  static constexpr EventBatches::Limits kCompletionLimits{2, 256, 1024, true};
  // Created uploads are recorded one batch at a time, 256 in one
  // transaction at the most; the answer to a creation waits only while
  // 1,024 wait.
  static constexpr EventBatches::Limits kCreatedLimits{1, 256, 1024, false};
  Completing completing_;

  EventBatches created_batches_;
  EventBatches completion_batches_;

  // Uploads whose created event was raised but not yet recorded: their
  // completion waits, so it never looks for a record that is still coming.
  std::mutex pending_mu_;
  std::set<std::string> pending_created_;
};

// Copies `source` to `target` (created or truncated).
Status copyFile(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace quenara::upload
