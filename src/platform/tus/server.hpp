#pragma once

// A tus 1.0 resumable-upload server: the core protocol with the creation,
// creation-with-upload, termination, concatenation and
// creation-defer-length extensions, over a FileStore. It knows nothing of
// who uploads: a pre-create hook decides admission, and three event sinks
// hear of created uploads, progress and completed uploads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/blocking/pool.hpp"
#include "platform/http/handler.hpp"
#include "platform/tus/flusher.hpp"
#include "platform/tus/page_buffers.hpp"
#include "platform/tus/space_guard.hpp"
#include "platform/tus/store.hpp"

namespace quenara::platform::tus {

// What the server reports about one upload.
struct Event {
  std::string id;
  std::int64_t size = 0;  // 0 while the length is deferred
  std::int64_t offset = 0;
  bool size_deferred = false;
  Metadata metadata;
  // Of a completed upload whose every byte this process wrote in one
  // request (a photo sent whole): the CRC-32 of its data, so that nobody
  // needs to read the file again for it.
  std::optional<std::uint32_t> crc32;
  // Of the same: its first kFirstBytes bytes (all of a shorter one), enough
  // to tell its type without opening the file.
  std::optional<std::string> first_bytes;
};

inline constexpr std::size_t kFirstBytes = 512;

// The event that describes an upload in its current state.
Event EventOf(const UploadInfo& info);

// A refusal of the pre-create hook: sent as "code: message\n" in plain text
// with the given status and extra headers.
struct Refusal {
  unsigned status = 400;
  std::string code;
  std::string message;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Decides whether a creation is admitted. Runs on the pool and may block
// (it looks the uploader up), in the same step that makes the upload's
// files once it is admitted.
using PreCreateHook = std::function<std::optional<Refusal>(const Event&)>;
// Completes when the event has been taken by its receiver, so a slow
// receiver holds back the answer that raised the event.
using EventSink = std::function<boost::asio::awaitable<void>(Event)>;

struct Config {
  std::filesystem::path dir;
  std::string base_path = "/";
  std::int64_t max_size = 0;  // 0: no limit
  PreCreateHook pre_create;
  EventSink on_created;
  EventSink on_progress;
  EventSink on_completed;
  blocking::Pool* pool = nullptr;
  // Where bodies are written (`pool` when unset): a pool of their own keeps
  // lookups, creations and the disk guard from queueing behind the writes
  // of hundreds of uploads.
  blocking::Pool* write_pool = nullptr;
  std::chrono::steady_clock::duration progress_interval = std::chrono::seconds(1);
  // How long a request waits for a busy upload to be released before it is
  // answered 423.
  std::chrono::steady_clock::duration lock_wait = std::chrono::seconds(3);
  // Bytes read from a file and sent in one step of a GET.
  std::size_t chunk_size = 128 * 1024;
  // The buffers an upload's body passes through on its way to the file: a
  // request starts with the smallest and doubles them while the client fills
  // them faster than the disk takes them, so a fast client gets large writes
  // while a slow phone holds only a small buffer.
  std::size_t min_body_buffer = 16 * 1024;
  std::size_t max_body_buffer = 1024 * 1024;
  // All uploads' buffers together: beyond it, bodies are read through the
  // smallest buffers only, so a crowd of fast phones cannot grow the
  // process without bound.
  std::size_t body_buffer_budget = 64 * 1024 * 1024;
  // Buffers given back are kept for the next requests up to this many
  // bytes, beyond the budget: small uploads then reuse the same few pages.
  std::size_t kept_body_buffers = 4 * 1024 * 1024;
  // A body read that waits this long for its client writes what the
  // upload's buffers hold and gives the buffers back (but the smallest).
  std::chrono::steady_clock::duration quiet_flush_after = std::chrono::seconds(1);
  // The store's file operations; the system's own when unset.
  FileSystem* files = nullptr;
  // Asked (on the pool) when HEAD or PATCH names an upload whose files are
  // gone: the length of an upload that was finished and handed on. A client
  // whose connection dropped before the last answer then learns that the
  // upload is done, instead of being told 404 and sending the file again.
  std::function<std::optional<std::int64_t>(const std::string& id)> finished_length;
  // When set, an upload is taken only when the disk can hold it: a creation
  // with its length, and an upload whose length is deferred before each
  // PATCH (its body's length) and when it declares its length. Refused with
  // 507 before any byte is written.
  SpaceGuard* space = nullptr;
  // How the flushes that acknowledge last bytes are grouped: file by file,
  // or one flush of the volume for each batch (where the system has one).
  GroupFlusher::Mode flush_mode = GroupFlusher::Mode::kEachFile;
};

class LockGuard;

// The bytes held in upload body buffers over all requests.
class BufferBudget {
 public:
  explicit BufferBudget(std::size_t limit) : limit_(limit) {}
  // Takes `n` bytes when they fit in what is left.
  bool TryTake(std::size_t n) {
    std::size_t used = used_.load();
    do {
      if (used + n > limit_) return false;
    } while (!used_.compare_exchange_weak(used, used + n));
    return true;
  }
  // Takes `n` bytes whatever is left: the smallest buffers are always given.
  void Take(std::size_t n) { used_ += n; }
  void Give(std::size_t n) { used_ -= n; }
  std::size_t used() const { return used_.load(); }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> used_{0};
};

class Server : public std::enable_shared_from_this<Server> {
 public:
  // Fails when the folder does not exist or no pool is given.
  static Result<std::shared_ptr<Server>> New(Config cfg);

  // The handler for the request paths below the base path (the base path
  // already removed: "" is the collection, "<id>" an upload).
  http::Handler Handler();

  FileStore& store() { return store_; }
  // Bytes held in upload body buffers right now.
  std::size_t BodyBufferBytes() const { return buffer_budget_->used(); }
  // The flushes made for acknowledgements so far.
  FlushCounts Flushes() const { return flusher_->Counts(); }
  // The flusher, for the other durable steps of an upload.
  GroupFlusher& Flusher() { return *flusher_; }
  // Drops what this server remembers of upload `id`, whose files were
  // removed by someone else (the cleanup of abandoned uploads).
  void Forget(const std::string& id);

  // Requests for one upload run one at a time. A new request for a busy
  // upload asks the running one to stop at its next step (cutting off a body
  // read that is waiting for a dead client) and takes over once it has
  // ended, or gets nothing after lock_wait.
  class Locks;

 private:
  explicit Server(Config cfg);

  boost::asio::awaitable<void> Serve(http::Request& req, http::ResponseWriter& w);
  boost::asio::awaitable<void> Create(http::Request& req, http::ResponseWriter& w);
  boost::asio::awaitable<void> Head(http::Request& req, http::ResponseWriter& w, const std::string& id);
  boost::asio::awaitable<void> Patch(http::Request& req, http::ResponseWriter& w, const std::string& id);
  boost::asio::awaitable<void> Get(http::Request& req, http::ResponseWriter& w, const std::string& id);
  boost::asio::awaitable<void> Delete(http::Request& req, http::ResponseWriter& w, const std::string& id);

  // The upload's information; answers 404 or 500 itself when there is none.
  boost::asio::awaitable<std::optional<UploadInfo>> Lookup(http::ResponseWriter& w, const std::string& id,
                                                          bool finished_too = false);
  // Takes the upload's lock (423 after lock_wait) and its information.
  struct Held;
  boost::asio::awaitable<std::optional<Held>> LockAndLookup(http::ResponseWriter& w, const std::string& id,
                                                             http::BodyReader* body, bool finished_too = false);
  struct WriteOutcome;
  boost::asio::awaitable<WriteOutcome> WriteBody(http::Request& req, UploadInfo& info, const LockGuard* lock);
  struct WrittenWhole;
  boost::asio::awaitable<void> Finish(UploadInfo& info, const WrittenWhole* whole = nullptr);
  // Puts what the acknowledgement of an upload's last byte depends on
  // (CompletionFlush) on the disk, in a batch with other uploads'.
  boost::asio::awaitable<Status> FlushCompleted(const std::string& id);
  // Finishes an upload that holds all its bytes but was not finished by
  // the request that wrote them (taken over at its last write, or its final
  // flush failed). False, after answering 500, when its bytes cannot be
  // put on the disk.
  boost::asio::awaitable<bool> FinishFound(http::ResponseWriter& w, UploadInfo& info);
  // Promises the bytes from `offset` to `total` to upload `id`; answers 507
  // itself and returns false when the disk cannot hold them.
  boost::asio::awaitable<bool> ReserveSpace(http::ResponseWriter& w, const std::string& id, std::int64_t offset,
                                            std::int64_t total);
  void RefuseNoSpace(http::ResponseWriter& w, const std::string& id, std::int64_t bytes);

  // Unfinished uploads as they stand between requests, so that a HEAD or
  // PATCH needs no look into the store, and is answered without waiting
  // for the pool. Only this server writes the store, and it updates an
  // entry before it lets go of the upload's lock; a missing entry is read
  // from the store.
  std::optional<UploadInfo> Known(const std::string& id);
  // Keeps `info` (an unfinished upload), or drops it once complete.
  void Remember(const UploadInfo& info);

  Config cfg_;
  FileStore store_;
  std::shared_ptr<Locks> locks_;
  std::shared_ptr<BufferBudget> buffer_budget_;
  std::shared_ptr<PageBuffers> page_buffers_;
  std::unique_ptr<GroupFlusher> flusher_;
  // Uploads this process finished whose files may still be in the store
  // (their completion is on its way): each is finished once.
  std::mutex finished_mu_;
  std::set<std::string> finished_;  // GUARDED_BY(finished_mu_)
  std::mutex known_mu_;
  std::unordered_map<std::string, UploadInfo> known_;  // GUARDED_BY(known_mu_)
};

// One held upload lock; released on destruction.
class LockGuard {
 public:
  LockGuard() = default;
  LockGuard(std::shared_ptr<Server::Locks> locks, std::string id, std::uint64_t ticket)
      : locks_(std::move(locks)), id_(std::move(id)), ticket_(ticket) {}
  LockGuard(LockGuard&& o) noexcept : locks_(std::move(o.locks_)), id_(std::move(o.id_)), ticket_(o.ticket_) {}
  LockGuard& operator=(LockGuard&&) = delete;
  ~LockGuard();
  // True once another request asked this holder to give the upload up.
  bool StopRequested() const;

 private:
  std::shared_ptr<Server::Locks> locks_;
  std::string id_;
  std::uint64_t ticket_ = 0;
};

struct Server::Held {
  LockGuard lock;
  UploadInfo info;
};

class Server::Locks : public std::enable_shared_from_this<Server::Locks> {
 public:
  // Takes the lock of `id` for a request whose body is `body` (may be null).
  boost::asio::awaitable<std::optional<LockGuard>> Acquire(std::string id, http::BodyReader* body,
                                                           std::chrono::steady_clock::duration wait);
  void Release(const std::string& id, std::uint64_t ticket);
  bool StopRequested(const std::string& id, std::uint64_t ticket);

 private:
  struct Holder {
    std::uint64_t ticket;
    http::BodyReader* body;
    bool stop_requested;
  };
  std::mutex mu_;
  std::unordered_map<std::string, Holder> held_;
  std::uint64_t next_ticket_ = 1;
};

}  // namespace quenara::platform::tus
