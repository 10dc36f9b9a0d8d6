/*
 * Gathers flush requests from many callers and works them off on one thread. EnqueueAll fills
 * queue_ and wakes Run, which takes the whole queue, lets go of the lock and passes the batch to
 * FlushBatch; that flushes through FlushAll and then answers through each request's done. mu_ is
 * not held during a flush, so callers can queue while the disk works. Callers must have finished
 * queueing before the destructor runs.
 */
#include "platform/tus/flusher.hpp"

#include <future>
#include <iterator>
#include <map>
#include <system_error>

namespace quenara::platform::tus {

namespace fs = std::filesystem;

// thread_ is declared last, so Run starts when the members it uses are already built.
GroupFlusher::GroupFlusher(FileSystem& files, Mode mode, std::size_t parallel)
    : files_(files),
      by_volume_(mode == Mode::kVolume),
      helpers_(parallel > 1 ? parallel : 1),
      thread_([this] { Run(); }) {}

GroupFlusher::~GroupFlusher() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_one();
  // The flusher thread goes first: it may still be posting to the helpers for the remaining queue.
  thread_.join();
  helpers_.join();
}

void GroupFlusher::FlushAll(std::map<fs::path, Status>& targets, const std::function<Status(const fs::path&)>& flush) {
  if (targets.empty()) return;
  if (targets.size() == 1) {
    auto& [path, st] = *targets.begin();
    st = flush(path);
    return;
  }
  // A mutex and a count rather than std::latch, whose wait the Windows
  // build's library does not wake reliably.
  std::mutex mu;
  std::condition_variable all_done;
  // The last target is flushed on this thread: one hand-over fewer.
  std::size_t left = targets.size() - 1;
  auto last = std::prev(targets.end());
  for (auto it = targets.begin(); it != last; ++it) {
    boost::asio::post(helpers_, [&flush, &mu, &all_done, &left, &p = it->first, &out = it->second] {
      Status result = flush(p);
      // Notifying under the lock keeps the waiter from returning, and so from destroying these
      // locals, before notify_one is done.
      std::lock_guard lock(mu);
      out = std::move(result);
      if (--left == 0) all_done.notify_one();
    });
  }
  last->second = flush(last->first);
  std::unique_lock lock(mu);
  all_done.wait(lock, [&left] { return left == 0; });
}

Status GroupFlusher::FlushAndWait(FlushSet set) {
  // Shared because std::function needs a copyable callable and a promise can only be moved. The
  // answer comes from the flusher's thread, so a done callback must not call this: it would wait
  // for itself.
  auto result = std::make_shared<std::promise<Status>>();
  auto answer = result->get_future();
  std::vector<Request> one;
  one.push_back(Request{std::move(set), [result](Status st) { result->set_value(std::move(st)); }});
  EnqueueAll(std::move(one));
  return answer.get();
}

FlushCounts GroupFlusher::Counts() const {
  return FlushCounts{requests_.load(), batches_.load(), file_flushes_.load(), dir_flushes_.load(),
                     volume_flushes_.load()};
}

void GroupFlusher::EnqueueAll(std::vector<Request> requests) {
  const auto n = requests.size();
  {
    // One lock for all of them puts a caller's requests in the same batch, as FlushEach promises.
    std::lock_guard lock(mu_);
    for (auto& r : requests) queue_.push_back(std::move(r));
  }
  requests_ += n;
  wake_.notify_one();
}

void GroupFlusher::Run() {
  std::unique_lock lock(mu_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // Empty after the wait means stopping_ is set; requests still queued at that point are flushed
    // first.
    if (queue_.empty()) return;
    std::vector<Request> batch;
    batch.swap(queue_);
    lock.unlock();
    FlushBatch(batch);
    lock.lock();
  }
}

void GroupFlusher::FlushBatch(std::vector<Request>& batch) {
  ++batches_;
  // Each distinct file and folder once, with its outcome.
  std::map<fs::path, Status> files;
  std::map<fs::path, Status> dirs;
  for (const auto& r : batch) {
    for (const auto& f : r.set.files) files.emplace(f, Status{});
    for (const auto& d : r.set.dirs) dirs.emplace(d, Status{});
  }

  bool done = false;
  if (by_volume_) {
    // One flush per folder the batch touches (their volumes; in practice
    // the one folder that holds every upload), which covers the data of
    // its files and the entries of its folders.
    std::map<fs::path, Status> volumes;
    for (const auto& [f, st] : files) volumes.emplace(f.parent_path(), Status{});
    for (const auto& [d, st] : dirs) volumes.emplace(d, Status{});
    bool unsupported = false;
    FlushAll(volumes, [this](const fs::path& v) { return files_.SyncVolume(v); });
    for (const auto& [v, st] : volumes) {
      // One folder without support is enough to give up volume flushes for good; the whole batch
      // is then done again file by file. Any other error is counted as a flush and fails just the
      // requests that touch that folder.
      if (!st && st.error().code == std::errc::function_not_supported) unsupported = true;
      else ++volume_flushes_;
    }
    if (unsupported) {
      by_volume_ = false;
    } else {
      for (auto& [f, st] : files) st = volumes[f.parent_path()];
      for (auto& [d, st] : dirs) st = volumes[d];
      done = true;
    }
  }
  if (!done) {
    // Data before the entries that name it.
    FlushAll(files, [this](const fs::path& f) { return files_.SyncFile(f); });
    // Counts attempts, failed ones included.
    file_flushes_ += files.size();
    FlushAll(dirs, [this](const fs::path& d) { return files_.SyncDir(d); });
    dir_flushes_ += dirs.size();
  }

  for (auto& r : batch) {
    Status outcome;
    for (const auto& f : r.set.files) {
      // The first failure stands, files before folders. Outcomes are copied, since several
      // requests can name the same entry; an empty set succeeds.
      if (!outcome) break;
      outcome = files[f];
    }
    for (const auto& d : r.set.dirs) {
      if (!outcome) break;
      outcome = dirs[d];
    }
    // Runs on the flusher's thread, so a slow callback holds up the next batch.
    r.done(std::move(outcome));
  }
}

}  // namespace quenara::platform::tus
