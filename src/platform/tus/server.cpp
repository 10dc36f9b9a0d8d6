#include "platform/tus/server.hpp"

#include "platform/base/console.hpp"
#include "platform/blocking/file_response.hpp"
#include "platform/os/os.hpp"
#include "platform/tus/headers.hpp"
#include "platform/zip/crc32.hpp"

#include <fstream>
#include <new>
#include <cstdio>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/http/field.hpp>

namespace quenara::platform::tus {

namespace net = boost::asio;
namespace bhttp = boost::beast::http;
using http::Request;
using http::ResponseWriter;

namespace {

constexpr std::string_view kVersion = "1.0.0";
constexpr std::string_view kOffsetContentType = "application/offset+octet-stream";
constexpr std::string_view kExposeHeaders =
    "Upload-Offset, Location, Upload-Length, Tus-Version, Tus-Resumable, Tus-Max-Size, Tus-Extension, "
    "Upload-Metadata, Upload-Defer-Length, Upload-Concat";

// Errors the server answers itself: "code: message\n" in plain text.
void Refuse(ResponseWriter& w, unsigned status, std::string_view code, std::string_view message) {
  w.Header().set(bhttp::field::content_type, "text/plain; charset=utf-8");
  w.WriteHeader(status);
  std::string body;
  body.append(code).append(": ").append(message).append("\n");
  w.Write(body);
}

void Log(const std::string& line) { WriteLine(stderr, "tus: " + line); }

}  // namespace

Event EventOf(const UploadInfo& info) {
  Event e;
  e.id = info.id;
  e.size = info.size.value_or(0);
  e.size_deferred = !info.size.has_value();
  e.offset = info.offset;
  e.metadata = info.metadata;
  return e;
}

// ---- locks ----------------------------------------------------------------

LockGuard::~LockGuard() {
  if (locks_) locks_->Release(id_, ticket_);
}

bool LockGuard::StopRequested() const { return locks_ && locks_->StopRequested(id_, ticket_); }

net::awaitable<std::optional<LockGuard>> Server::Locks::Acquire(std::string id, http::BodyReader* body,
                                                                std::chrono::steady_clock::duration wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  bool asked = false;
  while (true) {
    {
      std::lock_guard lock(mu_);
      auto it = held_.find(id);
      if (it == held_.end()) {
        std::uint64_t ticket = next_ticket_++;
        held_.emplace(id, Holder{ticket, body, false});
        co_return LockGuard(shared_from_this(), id, ticket);
      }
      if (!asked) {
        // Ask the running request to give the upload up: it stops at its next
        // step, and a body read waiting for a vanished client ends at once.
        it->second.stop_requested = true;
        if (it->second.body != nullptr) it->second.body->Interrupt();
        asked = true;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) co_return std::nullopt;
    net::steady_timer timer(co_await net::this_coro::executor, std::chrono::milliseconds(10));
    co_await timer.async_wait(net::use_awaitable);
  }
}

void Server::Locks::Release(const std::string& id, std::uint64_t ticket) {
  std::lock_guard lock(mu_);
  auto it = held_.find(id);
  if (it != held_.end() && it->second.ticket == ticket) held_.erase(it);
}

bool Server::Locks::StopRequested(const std::string& id, std::uint64_t ticket) {
  std::lock_guard lock(mu_);
  auto it = held_.find(id);
  return it != held_.end() && it->second.ticket == ticket && it->second.stop_requested;
}

// ---- server ---------------------------------------------------------------

Result<std::shared_ptr<Server>> Server::New(Config cfg) {
  if (cfg.pool == nullptr) return MakeError("no worker pool");
  std::error_code ec;
  if (!std::filesystem::is_directory(cfg.dir, ec)) {
    return MakeError("store folder " + os::PathToUtf8(cfg.dir) + " does not exist");
  }
  if (cfg.base_path.empty() || cfg.base_path.back() != '/') cfg.base_path += "/";
  if (cfg.chunk_size == 0) cfg.chunk_size = 128 * 1024;
  if (!cfg.write_pool) cfg.write_pool = cfg.pool;
  return std::shared_ptr<Server>(new Server(std::move(cfg)));
}

Server::Server(Config cfg)
    : cfg_(std::move(cfg)),
      store_(cfg_.dir, cfg_.files),
      locks_(std::make_shared<Locks>()),
      buffer_budget_(std::make_shared<BufferBudget>(cfg_.body_buffer_budget)),
      page_buffers_(std::make_shared<PageBuffers>(cfg_.kept_body_buffers)),
      flusher_(std::make_unique<GroupFlusher>(cfg_.files ? *cfg_.files : SystemFileSystem(), cfg_.flush_mode)) {}

http::Handler Server::Handler() {
  std::shared_ptr<Server> self = shared_from_this();
  return [self](Request& req, ResponseWriter& w) -> net::awaitable<void> { co_await self->Serve(req, w); };
}

net::awaitable<void> Server::Serve(Request& req, ResponseWriter& w) {
  auto& h = w.Header();
  h.set("Tus-Resumable", kVersion);
  h.set("X-Content-Type-Options", "nosniff");
  if (auto origin = req.Header("Origin"); !origin.empty()) {
    h.set("Access-Control-Allow-Origin", origin);
    h.set("Vary", "Origin");
    h.insert("Access-Control-Expose-Headers", kExposeHeaders);
  }

  const std::string& path = req.path;
  const bool collection = path.empty() || path == "/";
  if (req.method != "GET" && req.method != "HEAD" && req.Header("Tus-Resumable") != kVersion) {
    // The versions this server speaks, from which a client picks its own.
    h.set("Tus-Version", kVersion);
    Refuse(w, 412, "ERR_UNSUPPORTED_VERSION", "missing, invalid or unsupported protocol version");
    co_return;
  }
  if (collection) {
    if (req.method == "POST") {
      co_await Create(req, w);
    } else {
      h.set(bhttp::field::allow, "POST");
      w.Header().set(bhttp::field::content_type, "text/plain; charset=utf-8");
      w.WriteHeader(405);
      w.Write("method not allowed\n");
    }
    co_return;
  }
  // An upload's address: exactly one id, nothing that could name a path.
  const std::string id = path;
  if (req.method != "GET" && req.method != "HEAD" && req.method != "PATCH" && req.method != "DELETE") {
    h.set(bhttp::field::allow, "GET, HEAD, PATCH, DELETE");
    w.Header().set(bhttp::field::content_type, "text/plain; charset=utf-8");
    w.WriteHeader(405);
    w.Write("method not allowed\n");
    co_return;
  }
  if (!ValidUploadID(id)) {
    Refuse(w, 404, "ERR_UPLOAD_NOT_FOUND", "upload not found");
    co_return;
  }
  if (req.method == "HEAD") co_await Head(req, w, id);
  else if (req.method == "PATCH") co_await Patch(req, w, id);
  else if (req.method == "GET") co_await Get(req, w, id);
  else co_await Delete(req, w, id);
}

// What a request that wrote a whole upload knows of its bytes.
struct Server::WrittenWhole {
  std::uint32_t crc32 = 0;
  std::string first_bytes;
};

struct Server::WriteOutcome {
  enum class Kind { kOk, kInterrupted, kClientGone, kWriteFailed, kTooLarge } kind = Kind::kOk;
  Error error;
  // Set when this request wrote all of the upload.
  std::optional<WrittenWhole> whole;
};

net::awaitable<void> Server::Create(Request& req, ResponseWriter& w) {
  UploadInfo info;
  auto concat = ParseConcat(req.Header("Upload-Concat"));
  if (!concat) {
    Refuse(w, 400, "ERR_INVALID_CONCAT", "invalid Upload-Concat header");
    co_return;
  }
  info.is_partial = concat->kind == Concat::Kind::kPartial;
  info.is_final = concat->kind == Concat::Kind::kFinal;
  info.partial_uploads = std::move(concat->partial_uploads);

  const bool has_length = req.HasHeader("Upload-Length");
  const bool has_defer = req.HasHeader("Upload-Defer-Length");
  if (info.is_final) {
    // The length of a final upload is the sum of its parts.
    std::int64_t total = 0;
    auto parts = info.partial_uploads;
    auto lookup_parts = [this, parts] {
      std::vector<FileStore::Lookup> out;
      for (const auto& p : parts) out.push_back(store_.Get(p));
      return out;
    };
    auto lookups = co_await blocking::Run(*cfg_.pool, std::move(lookup_parts));
    for (const auto& l : lookups) {
      if (!l.info) {
        if (l.not_found) Refuse(w, 404, "ERR_UPLOAD_NOT_FOUND", "upload not found");
        else Refuse(w, 500, "ERR_INTERNAL_SERVER_ERROR", l.error.message);
        co_return;
      }
      if (!l.info->is_partial) {
        Refuse(w, 400, "ERR_INVALID_CONCAT", "invalid Upload-Concat header");
        co_return;
      }
      if (!l.info->Complete()) {
        Refuse(w, 400, "ERR_UPLOAD_NOT_FINISHED", "one of the partial uploads is not finished");
        co_return;
      }
      total += *l.info->size;
    }
    info.size = total;
  } else if (has_length && has_defer) {
    Refuse(w, 400, "ERR_AMBIGUOUS_UPLOAD_LENGTH", "provided both Upload-Length and Upload-Defer-Length");
    co_return;
  } else if (has_length) {
    auto len = ParseCount(req.Header("Upload-Length"));
    if (!len) {
      Refuse(w, 400, "ERR_INVALID_UPLOAD_LENGTH", "missing or invalid Upload-Length header");
      co_return;
    }
    info.size = *len;
  } else if (has_defer) {
    if (req.Header("Upload-Defer-Length") != "1") {
      Refuse(w, 400, "ERR_INVALID_UPLOAD_LENGTH_DEFER", "invalid Upload-Defer-Length header");
      co_return;
    }
  } else {
    Refuse(w, 400, "ERR_INVALID_UPLOAD_LENGTH", "missing or invalid Upload-Length header");
    co_return;
  }
  if (info.size && cfg_.max_size > 0 && *info.size > cfg_.max_size) {
    Refuse(w, 413, "ERR_MAX_SIZE_EXCEEDED", "maximum size exceeded");
    co_return;
  }
  if (!info.size && cfg_.max_size > 0 && req.Header("Content-Type") == kOffsetContentType) {
    auto len = ParseCount(req.Header("Content-Length"));
    if (len && *len > cfg_.max_size) {
      Refuse(w, 413, "ERR_MAX_SIZE_EXCEEDED", "maximum size exceeded");
      co_return;
    }
  }

  info.raw_metadata = std::string(req.Header("Upload-Metadata"));
  info.metadata = ParseMetadata(info.raw_metadata);

  auto id = NewUploadID();
  if (!id) {
    Refuse(w, 500, "ERR_INTERNAL_SERVER_ERROR", id.error().message);
    co_return;
  }
  info.id = *id;
  // A deferred length promises nothing yet; a body sent along with it
  // promises its own length, or nothing beyond the reserve when chunked.
  std::int64_t promised = info.size.value_or(0);
  if (!info.size && req.Header("Content-Type") == kOffsetContentType) {
    promised = ParseCount(req.Header("Content-Length")).value_or(0);
  }
  auto lock = co_await locks_->Acquire(info.id, req.body, cfg_.lock_wait);
  // The admission, the disk's promise and the upload's files in one step
  // on the pool.
  struct Made {
    std::optional<Refusal> refusal;
    bool space = true;
    Status created;
  };
  auto make = [this, &info, promised] {
    Made made;
    if (cfg_.pre_create) {
      made.refusal = cfg_.pre_create(EventOf(info));
      if (made.refusal) return made;
    }
    if (cfg_.space && !cfg_.space->Reserve(info.id, 0, promised)) {
      made.space = false;
      return made;
    }
    made.created = store_.Create(info);
    return made;
  };
  Made made = co_await blocking::Run(*cfg_.pool, std::move(make));
  if (made.refusal) {
    for (const auto& [k, v] : made.refusal->headers) w.Header().set(k, v);
    Refuse(w, made.refusal->status, made.refusal->code, made.refusal->message);
    co_return;
  }
  if (!made.space) {
    RefuseNoSpace(w, info.id, promised);
    co_return;
  }
  const Status& created = made.created;
  if (!created) {
    if (cfg_.space) cfg_.space->Release(info.id);
    Log("create " + info.id + ": " + created.error().message);
    Refuse(w, 500, "ERR_INTERNAL_SERVER_ERROR", created.error().message);
    co_return;
  }
  Log("upload created id=" + info.id + " size=" + (info.size ? std::to_string(*info.size) : "deferred"));
  if (cfg_.on_created) {
    Event ev = EventOf(info);
    co_await cfg_.on_created(std::move(ev));
  }

  const std::string scheme = req.tls ? "https" : "http";
  w.Header().set(bhttp::field::location, scheme + "://" + req.host + cfg_.base_path + info.id);

  bool on_disk = true;
  bool flushed = false;  // the body's write flushed what completion needs
  std::optional<WrittenWhole> whole;
  if (info.is_final) {
    auto concatenate = [this, &info] {
      return store_.Concatenate(info.id, info.partial_uploads);
    };
    auto joined = co_await blocking::Run(*cfg_.pool, std::move(concatenate));
    if (!joined) {
      // The parts stay as they were; the final upload never gets its bytes.
      if (cfg_.space) cfg_.space->Release(info.id);
      Refuse(w, 500, "ERR_INTERNAL_SERVER_ERROR", joined.error().message);
      co_return;
    }
    info.offset = *info.size;
  } else if (req.Header("Content-Type") == kOffsetContentType) {
    // creation-with-upload: the body is the upload's first bytes. A write
    // that fails (a full disk) does not undo the creation: the answer still
    // names the upload and the bytes it took, so the client resumes it with
    // PATCH instead of leaving an upload behind that it cannot address.
    auto outcome = co_await WriteBody(req, info, lock ? &*lock : nullptr);
    on_disk = outcome.kind != WriteOutcome::Kind::kWriteFailed;
    flushed = true;
    whole = std::move(outcome.whole);
  }
  if (info.Complete() && on_disk && !flushed) {
    // An empty upload, or one joined from its parts: complete at creation.
    if (auto st = co_await FlushCompleted(info.id); !st) {
      Log("write " + info.id + ": " + st.error().message);
      Refuse(w, 500, "ERR_INTERNAL_SERVER_ERROR", st.error().message);
      co_return;
    }
  }
  w.Header().set("Upload-Offset", std::to_string(info.offset));
  if (on_disk) Remember(info);
  if (info.Complete() && on_disk) co_await Finish(info, whole ? &*whole : nullptr);
  w.WriteHeader(201);
}

net::awaitable<void> Server::Head(Request&, ResponseWriter& w, const std::string& id) {
  auto held = co_await LockAndLookup(w, id, nullptr, true);
  if (!held) co_return;
  if (!co_await FinishFound(w, held->info)) co_return;
  const auto& info = held->info;
  auto& h = w.Header();
  h.set(bhttp::field::cache_control, "no-store");
  h.set("Upload-Offset", std::to_string(info.offset));
  if (info.size) h.set("Upload-Length", std::to_string(*info.size));
  else h.set("Upload-Defer-Length", "1");
  if (!info.raw_metadata.empty()) h.set("Upload-Metadata", info.raw_metadata);
  if (info.is_partial) h.set("Upload-Concat", "partial");
  if (info.is_final) {
    std::string v = "final;";
    for (std::size_t i = 0; i < info.partial_uploads.size(); ++i) {
      if (i > 0) v += " ";
      v += cfg_.base_path + info.partial_uploads[i];
    }
    h.set("Upload-Concat", v);
  }
  w.WriteHeader(200);
}

net::awaitable<void> Server::Patch(Request& req, ResponseWriter& w, const std::string& id) {
  if (req.Header("Content-Type") != kOffsetContentType) {
    Refuse(w, 415, "ERR_INVALID_CONTENT_TYPE", "missing or invalid Content-Type header");
    co_return;
  }
  auto offset = ParseCount(req.Header("Upload-Offset"));
  if (!offset) {
    Refuse(w, 400, "ERR_INVALID_OFFSET", "missing or invalid Upload-Offset header");
    co_return;
  }
  auto held = co_await LockAndLookup(w, id, req.body, true);
  if (!held) co_return;
  UploadInfo& info = held->info;
  if (info.is_final) {
    Refuse(w, 403, "ERR_UPLOAD_IS_FINAL", "modifying a final upload is not allowed");
    co_return;
  }
  if (*offset != info.offset) {
    Refuse(w, 409, "ERR_MISMATCHED_OFFSET", "mismatched offset");
    co_return;
  }
  if (!info.size && req.HasHeader("Upload-Length")) {
    auto len = ParseCount(req.Header("Upload-Length"));
    if (!len || *len < info.offset) {
      Refuse(w, 400, "ERR_INVALID_UPLOAD_LENGTH", "missing or invalid Upload-Length header");
      co_return;
    }
    if (cfg_.max_size > 0 && *len > cfg_.max_size) {
      Refuse(w, 413, "ERR_MAX_SIZE_EXCEEDED", "maximum size exceeded");
      co_return;
    }
    if (!co_await ReserveSpace(w, id, info.offset, *len)) co_return;
    info.size = *len;
    auto save = [this, &info] { return store_.Save(info); };
    auto saved = co_await blocking::Run(*cfg_.pool, std::move(save));
    if (!saved) {
      Refuse(w, 500, "ERR_INTERNAL_SERVER_ERROR", saved.error().message);
      co_return;
    }
    Remember(info);
  }
  if (info.Complete()) {
    // A length declared equal to the bytes already received completes the
    // upload here, as does finding all its bytes in an upload that was not
    // finished; otherwise it was finished by an earlier request.
    if (!co_await FinishFound(w, info)) co_return;
    w.Header().set("Upload-Offset", std::to_string(info.offset));
    w.WriteHeader(204);
    co_return;
  }
  if (req.HasHeader(bhttp::to_string(bhttp::field::content_length))) {
    auto len = ParseCount(req.Header("Content-Length"));
    if (len && info.size && *len > *info.size - info.offset) {
      Refuse(w, 413, "ERR_UPLOAD_SIZE_EXCEEDED", "upload's size exceeded");
      co_return;
    }
    if (len && !info.size && cfg_.max_size > 0 && *len > cfg_.max_size - info.offset) {
      Refuse(w, 413, "ERR_MAX_SIZE_EXCEEDED", "maximum size exceeded");
      co_return;
    }
  }
  if (!info.size) {
    // Each body of a deferred upload asks for its own bytes (a chunked one
    // only that the disk is not below its reserve already).
    const std::int64_t body = ParseCount(req.Header("Content-Length")).value_or(0);
    if (body > INT64_MAX - info.offset) {
      Refuse(w, 413, "ERR_MAX_SIZE_EXCEEDED", "maximum size exceeded");
      co_return;
    }
    if (!co_await ReserveSpace(w, id, info.offset, info.offset + body)) co_return;
  } else if (cfg_.space) {
    // Taken before: by this process at its creation, or by an earlier one,
    // whose promise is renewed here without asking.
    cfg_.space->Hold(id, info.offset, *info.size);
  }

  auto outcome = co_await WriteBody(req, info, &held->lock);
  switch (outcome.kind) {
    case WriteOutcome::Kind::kWriteFailed:
      Refuse(w, 500, "ERR_INTERNAL_SERVER_ERROR", outcome.error.message);
      co_return;
    case WriteOutcome::Kind::kInterrupted:
      Refuse(w, 400, "ERR_UPLOAD_INTERRUPTED", "upload has been interrupted by another request for this upload");
      co_return;
    case WriteOutcome::Kind::kTooLarge:
      w.Header().set("Upload-Offset", std::to_string(info.offset));
      Refuse(w, 413, "ERR_MAX_SIZE_EXCEEDED", "maximum size exceeded");
      co_return;
    case WriteOutcome::Kind::kClientGone:
    case WriteOutcome::Kind::kOk:
      break;
  }
  if (info.Complete()) co_await Finish(info, outcome.whole ? &*outcome.whole : nullptr);
  w.Header().set("Upload-Offset", std::to_string(info.offset));
  w.WriteHeader(204);
}

namespace {

// A buffer in whole pages, taken from the server's kept buffers or the
// system and given back to them. Its bytes count against the process's
// budget for upload buffers.
struct BodyBuffer {
  std::shared_ptr<BufferBudget> budget;
  std::shared_ptr<PageBuffers> pages;
  char* data = nullptr;
  std::size_t capacity = 0;

  BodyBuffer() = default;
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;
  ~BodyBuffer() { Release(); }
  // Makes room for `n` bytes, or for only `floor` when more would pass the
  // budget; returns the room made (at least `floor`).
  std::size_t Reserve(std::size_t n, std::size_t floor) {
    if (capacity >= n) return n;
    Release();
    if (n <= floor) {
      budget->Take(n);
    } else if (!budget->TryTake(n)) {
      n = floor;
      budget->Take(n);
    }
    data = pages->Take(n);
    if (data == nullptr) {
      budget->Give(n);
      throw std::bad_alloc();
    }
    capacity = n;
    return n;
  }
  void Release() {
    if (capacity == 0) return;
    budget->Give(capacity);
    pages->Give(data, capacity);
    data = nullptr;
    capacity = 0;
  }
};

// A read that waits for the client however long it takes.
net::awaitable<Result<std::optional<std::size_t>>> ReadAny(http::BodyReader& body, std::span<char> buf) {
  auto n = co_await body.Read(buf);
  if (!n) co_return n.error();
  co_return std::optional<std::size_t>(*n);
}

}  // namespace

net::awaitable<Server::WriteOutcome> Server::WriteBody(Request& req, UploadInfo& info, const LockGuard* lock) {
  WriteOutcome outcome;
  // Until the write has settled, the offset is read from the file: a write
  // cut short by an exception leaves nothing stale behind.
  Forget(info.id);
  // The body goes to the file buffer by buffer, and the next buffer is read
  // from the connection while the last one is being written. `info.offset`
  // counts only bytes on disk. Deferred uploads stop at the size limit.
  struct Pipeline {
    explicit Pipeline(net::any_io_executor ex) : done(std::move(ex), 1) {}
    std::unique_ptr<WritableFile> file;
    BodyBuffer buffers[2];
    // The CRC-32 of what was written, kept by the writes (one at a time)
    // while this request writes the upload from its first byte.
    bool summing = false;
    std::uint32_t crc = 0;
    std::string first_bytes;
    net::experimental::concurrent_channel<void(boost::system::error_code, Status, std::size_t)> done;
  };
  auto pipe = std::make_shared<Pipeline>(co_await net::this_coro::executor);
  for (auto& b : pipe->buffers) {
    b.budget = buffer_budget_;
    b.pages = page_buffers_;
  }
  // Up to this size an upload sent whole is summed as it is written; a
  // larger one is read again after its completion, off the write's path.
  constexpr std::int64_t kSummedUploadLimit = 64 * 1024 * 1024;
  pipe->summing = info.offset == 0 && info.size && *info.size <= kSummedUploadLimit;
  const std::int64_t limit = info.size ? *info.size : (cfg_.max_size > 0 ? cfg_.max_size : INT64_MAX);
  const std::size_t min_buffer = cfg_.min_body_buffer;
  const std::size_t max_buffer = std::max(min_buffer, cfg_.max_body_buffer);
  std::size_t buffer_size = min_buffer;
  int current = 0;
  bool in_flight = false;
  std::int64_t pending = 0;  // bytes handed to the write in flight
  const std::int64_t start_offset = info.offset;
  std::int64_t reported = info.offset;
  auto last_report = std::chrono::steady_clock::now();

  // Waits for the write in flight; false when it failed.
  auto settle = [&]() -> net::awaitable<bool> {
    if (!in_flight) co_return true;
    in_flight = false;
    auto [ec, st, written] = co_await pipe->done.async_receive(net::as_tuple(net::use_awaitable));
    info.offset += static_cast<std::int64_t>(written);
    pending = 0;
    if (ec || !st) {
      Error err = ec ? FromErrorCode(ec) : st.error();
      Log("write " + info.id + ": " + err.message);
      outcome.kind = WriteOutcome::Kind::kWriteFailed;
      outcome.error = err;
      co_return false;
    }
    co_return true;
  };
  // Hands the first `filled` bytes of buffer `index` to the pool's write.
  auto start_write = [&](int index, std::size_t filled) {
    if (pipe->summing && pipe->first_bytes.size() < kFirstBytes) {
      const std::size_t n = std::min(filled, kFirstBytes - pipe->first_bytes.size());
      pipe->first_bytes.append(pipe->buffers[index].data, n);
    }
    // The first write opens the file, in the same step on the pool.
    auto write = [this, pipe, index, filled, id = info.id, offset = start_offset] {
      std::size_t written = 0;
      const std::string_view bytes(pipe->buffers[index].data, filled);
      if (!pipe->file) {
        auto opened = store_.OpenWriter(id, offset);
        if (!opened) {
          pipe->done.try_send(boost::system::error_code{}, Status(opened.error()), written);
          return;
        }
        pipe->file = std::move(opened).value();
      }
      Status st = pipe->file->Append(bytes, written);
      if (pipe->summing) {
        if (st && written == filled) pipe->crc = zip::Crc32(bytes, pipe->crc);
        else pipe->summing = false;
      }
      pipe->done.try_send(boost::system::error_code{}, std::move(st), written);
    };
    net::post(cfg_.write_pool->executor_context(), std::move(write));
    in_flight = true;
    pending = static_cast<std::int64_t>(filled);
  };

  bool slow = false;
  // The client went quiet and what it sent is on the disk: the next read
  // waits for it as long as it takes, holding only the smallest buffer.
  bool quiet = false;
  bool write_failed = false;
  while (info.offset + pending < limit) {
    if (slow) {
      // A client slower than the disk: its last write has long finished, and
      // the buffer it used is given back while this one fills.
      if (!co_await settle()) break;
      pipe->buffers[current ^ 1].Release();
    }
    auto& buffer = pipe->buffers[current];
    buffer_size = buffer.Reserve(buffer_size, min_buffer);
    std::size_t want = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(buffer_size), limit - info.offset - pending));
    // Fill the buffer before writing, so one write carries many reads.
    std::size_t filled = 0;
    int reads = 0;
    bool ended = false;
    bool failed = false;
    while (filled < want) {
      const std::span<char> into(buffer.data + filled, want - filled);
      // Two statements, not a conditional expression: g++ 12 destroys the
      // result of a co_await inside `?:` twice.
      Result<std::optional<std::size_t>> n = std::optional<std::size_t>();
      if (quiet) n = co_await ReadAny(*req.body, into);
      else n = co_await req.body->ReadWithin(into, cfg_.quiet_flush_after);
      if (n && !*n) {
        // Nothing for a while: the bytes held go to the file, so that the
        // upload's file holds what the client sent more than a moment ago,
        // and the memory goes back while the client is away.
        if (!co_await settle()) {
          write_failed = true;
          break;
        }
        if (filled > 0) {
          start_write(current, filled);
          if (!co_await settle()) {
            write_failed = true;
            break;
          }
          filled = 0;
        }
        pipe->buffers[current ^ 1].Release();
        if (buffer.capacity > min_buffer) buffer.Release();
        buffer_size = buffer.Reserve(min_buffer, min_buffer);
        want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(buffer_size), limit - info.offset));
        reads = 0;
        quiet = true;
        if (cfg_.space) cfg_.space->Progress(info.id, info.offset);
        continue;
      }
      quiet = false;
      ++reads;
      if (!n) {
        failed = true;
        break;
      }
      if (**n == 0) {
        ended = true;
        break;
      }
      filled += **n;
    }
    if (write_failed) break;
    if (!co_await settle()) break;
    // One read filled the whole buffer: the client has more ready than the
    // buffer takes, so the next one may be larger. Otherwise the client is
    // the slower side and the buffers shrink again.
    const bool fast = reads == 1 && filled == want;
    slow = !fast && !ended;
    // The rest of a small upload from a fast client goes into one buffer
    // and one write (a photo sent whole), in sizes of a power of two times
    // the smallest, so that a few sizes serve every request.
    constexpr std::int64_t kWholeRestLimit = 256 * 1024;
    const std::int64_t rest = limit - info.offset - static_cast<std::int64_t>(filled);
    if (fast && info.size && rest <= std::min<std::int64_t>(kWholeRestLimit, static_cast<std::int64_t>(max_buffer))) {
      while (static_cast<std::int64_t>(buffer_size) < rest) buffer_size *= 2;
      buffer_size = std::min(buffer_size, max_buffer);
    } else if (fast && filled == buffer_size && buffer_size < max_buffer) {
      buffer_size = std::min(buffer_size * 2, max_buffer);
    } else if (slow) {
      buffer_size = std::max(buffer_size / 2, min_buffer);
    }
    if (filled > 0) {
      start_write(current, filled);
      current ^= 1;
    }
    if (lock != nullptr && lock->StopRequested()) {
      outcome.kind = WriteOutcome::Kind::kInterrupted;
      break;
    }
    if (failed) {
      outcome.kind = WriteOutcome::Kind::kClientGone;
      break;
    }
    auto now = std::chrono::steady_clock::now();
    if (cfg_.on_progress && now - last_report >= cfg_.progress_interval && info.offset != reported) {
      reported = info.offset;
      last_report = now;
      if (cfg_.space) cfg_.space->Progress(info.id, info.offset);
      Event ev = EventOf(info);
      co_await cfg_.on_progress(std::move(ev));
    }
    if (ended) break;
  }
  if (in_flight) {
    auto kind = outcome.kind;
    if (co_await settle()) outcome.kind = kind;
  }
  if (outcome.kind == WriteOutcome::Kind::kOk && !info.size && info.offset >= limit && !req.body->Done()) {
    // At the limit: a body that goes on is refused; one that ends here (a
    // chunked body's last chunk not read yet) is not.
    char extra = 0;
    auto n = co_await req.body->Read(std::span<char>(&extra, 1));
    if (!n) outcome.kind = WriteOutcome::Kind::kClientGone;
    else if (*n > 0) outcome.kind = WriteOutcome::Kind::kTooLarge;
  }
  // An upload's last byte is acknowledged only once the whole file is on
  // the disk; earlier answers need no flush, since a resume starts from
  // whatever the file holds.
  pipe->file.reset();
  if (info.Complete() && outcome.kind != WriteOutcome::Kind::kWriteFailed) {
    if (auto st = co_await FlushCompleted(info.id); !st) {
      Log("write " + info.id + ": " + st.error().message);
      outcome.kind = WriteOutcome::Kind::kWriteFailed;
      outcome.error = st.error();
    }
  }
  if (outcome.kind != WriteOutcome::Kind::kWriteFailed) Remember(info);
  // Read after the last write settled: the writes changed it on the pool.
  if (info.Complete() && outcome.kind != WriteOutcome::Kind::kWriteFailed && pipe->summing) {
    outcome.whole = WrittenWhole{pipe->crc, std::move(pipe->first_bytes)};
  }
  if (cfg_.space) cfg_.space->Progress(info.id, info.offset);
  if (cfg_.on_progress && info.offset != reported) {
    Event ev = EventOf(info);
    co_await cfg_.on_progress(std::move(ev));
  }
  if (info.offset != start_offset) {
    Log("chunk written id=" + info.id + " offset=" + std::to_string(info.offset));
  }
  co_return outcome;
}

net::awaitable<bool> Server::ReserveSpace(ResponseWriter& w, const std::string& id, std::int64_t offset,
                                          std::int64_t total) {
  if (!cfg_.space) co_return true;
  auto reserve = [space = cfg_.space, id, offset, total] { return space->Reserve(id, offset, total); };
  if (co_await blocking::Run(*cfg_.pool, std::move(reserve))) co_return true;
  RefuseNoSpace(w, id, total - offset);
  co_return false;
}

void Server::RefuseNoSpace(ResponseWriter& w, const std::string& id, std::int64_t bytes) {
  Log("upload refused id=" + id + ": not enough free disk space for " + std::to_string(bytes) + " bytes");
  Refuse(w, 507, "ERR_INSUFFICIENT_STORAGE", "not enough free disk space on the server");
}

net::awaitable<bool> Server::FinishFound(ResponseWriter& w, UploadInfo& info) {
  if (!info.Complete() || info.handed_on) co_return true;
  {
    std::lock_guard lock(finished_mu_);
    if (finished_.count(info.id) > 0) co_return true;
  }
  if (auto st = co_await FlushCompleted(info.id); !st) {
    Log("write " + info.id + ": " + st.error().message);
    Refuse(w, 500, "ERR_INTERNAL_SERVER_ERROR", st.error().message);
    co_return false;
  }
  co_await Finish(info);
  co_return true;
}

net::awaitable<Status> Server::FlushCompleted(const std::string& id) {
  co_return co_await flusher_->Flush(store_.CompletionFlush(id));
}

net::awaitable<void> Server::Finish(UploadInfo& info, const WrittenWhole* whole) {
  Forget(info.id);
  {
    std::lock_guard lock(finished_mu_);
    finished_.insert(info.id);
  }
  if (cfg_.space) cfg_.space->Release(info.id);
  Log("upload finished id=" + info.id + " size=" + std::to_string(info.offset));
  if (cfg_.on_completed) {
    Event ev = EventOf(info);
    if (whole) {
      ev.crc32 = whole->crc32;
      ev.first_bytes = whole->first_bytes;
    }
    co_await cfg_.on_completed(std::move(ev));
  }
}

std::optional<UploadInfo> Server::Known(const std::string& id) {
  std::lock_guard lock(known_mu_);
  auto it = known_.find(id);
  if (it == known_.end()) return std::nullopt;
  return it->second;
}

void Server::Remember(const UploadInfo& info) {
  // Enough for every phone of a large event at once; beyond it an upload is
  // read from the store, as after a restart.
  constexpr std::size_t kMaxKnown = 4096;
  std::lock_guard lock(known_mu_);
  if (info.Complete() || info.handed_on) {
    known_.erase(info.id);
    return;
  }
  if (known_.size() >= kMaxKnown && known_.count(info.id) == 0) known_.erase(known_.begin());
  known_.insert_or_assign(info.id, info);
}

void Server::Forget(const std::string& id) {
  std::lock_guard lock(known_mu_);
  known_.erase(id);
}

net::awaitable<std::optional<UploadInfo>> Server::Lookup(ResponseWriter& w, const std::string& id, bool finished_too) {
  if (auto known = Known(id)) co_return known;
  auto lookup = [this, id] { return store_.Get(id); };
  auto found = co_await blocking::Run(*cfg_.pool, std::move(lookup));
  if (found.info) co_return std::move(found.info);
  if (found.not_found) {
    std::lock_guard lock(finished_mu_);
    finished_.erase(id);
  }
  if (found.not_found && finished_too && cfg_.finished_length && ValidUploadID(id)) {
    auto ask = [this, id] { return cfg_.finished_length(id); };
    auto length = co_await blocking::Run(*cfg_.pool, std::move(ask));
    if (length) {
      UploadInfo done;
      done.id = id;
      done.size = *length;
      done.offset = *length;
      done.handed_on = true;
      co_return done;
    }
  }
  if (found.not_found) Refuse(w, 404, "ERR_UPLOAD_NOT_FOUND", "upload not found");
  else Refuse(w, 500, "ERR_INTERNAL_SERVER_ERROR", found.error.message);
  co_return std::nullopt;
}

net::awaitable<std::optional<Server::Held>> Server::LockAndLookup(ResponseWriter& w, const std::string& id,
                                                                 http::BodyReader* body, bool finished_too) {
  auto lock = co_await locks_->Acquire(id, body, cfg_.lock_wait);
  if (!lock) {
    Refuse(w, 423, "ERR_UPLOAD_LOCKED", "file currently locked");
    co_return std::nullopt;
  }
  auto found = co_await Lookup(w, id, finished_too);
  if (!found) co_return std::nullopt;
  co_return Held{std::move(*lock), std::move(*found)};
}

net::awaitable<void> Server::Get(Request&, ResponseWriter& w, const std::string& id) {
  auto found = co_await Lookup(w, id);
  if (!found) co_return;
  // Whatever the client called its file, the bytes go out as a download,
  // so the site's own origin never serves them as a page or script.
  auto& h = w.Header();
  h.set(bhttp::field::content_type, "application/octet-stream");
  h.set(bhttp::field::content_disposition, "attachment");
  auto path = store_.DataPath(id);
  auto open = [path] { return std::make_shared<std::ifstream>(path, std::ios::binary); };
  std::shared_ptr<std::ifstream> file = co_await blocking::Run(*cfg_.pool, std::move(open));
  if (!*file) {
    // Placed or removed since the look-up.
    Refuse(w, 404, "ERR_UPLOAD_NOT_FOUND", "upload not found");
    co_return;
  }
  co_await blocking::SendFile(w, 200, *cfg_.pool, std::move(file), static_cast<std::uint64_t>(found->offset),
                              cfg_.chunk_size);
}

net::awaitable<void> Server::Delete(Request& req, ResponseWriter& w, const std::string& id) {
  auto held = co_await LockAndLookup(w, id, req.body);
  if (!held) co_return;
  auto remove = [this, id] { return store_.Remove(id); };
  auto removed = co_await blocking::Run(*cfg_.pool, std::move(remove));
  // The client gave the upload up either way; should it come back with a
  // PATCH, that renews the promise.
  Forget(id);
  if (cfg_.space) cfg_.space->Release(id);
  if (!removed) {
    Refuse(w, 500, "ERR_INTERNAL_SERVER_ERROR", removed.error().message);
    co_return;
  }
  Log("upload terminated id=" + id);
  w.WriteHeader(204);
}

}  // namespace quenara::platform::tus
