#pragma once

// Group flushes. An acknowledgement that needs files and folders on the disk
// asks the flusher and waits; the flusher's own thread takes every request
// queued so far as one batch, flushes each distinct file and folder once
// (or, where the system offers it and it was chosen, the whole volume in
// one call), and answers them all. A request that arrives while the flusher
// is idle is flushed at once, so a lone upload never waits for company;
// while a batch is on the disk the next one gathers. The flushes run on
// their own thread, never on the pool that serves metadata.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/base/result.hpp"
#include "platform/tus/file_system.hpp"

namespace quenara::platform::tus {

// What the flusher did since it started.
struct FlushCounts {
  std::uint64_t requests = 0;
  std::uint64_t batches = 0;
  std::uint64_t file_flushes = 0;
  std::uint64_t dir_flushes = 0;
  std::uint64_t volume_flushes = 0;
};

class GroupFlusher {
 public:
  enum class Mode {
    kEachFile,  // each distinct file and folder of a batch once
    kVolume,    // the volume of each distinct folder once (Linux's syncfs);
                // each file and folder where the system cannot
  };

  // The files and folders of a batch are flushed `parallel` at a time, so
  // that the disk sees as many flushes at once as it did before they were
  // grouped (a crowd of large uploads finishing together).
  GroupFlusher(FileSystem& files, Mode mode, std::size_t parallel = 8);
  // Flushes what is queued, then ends the thread.
  ~GroupFlusher();
  GroupFlusher(const GroupFlusher&) = delete;
  GroupFlusher& operator=(const GroupFlusher&) = delete;

  // Puts `set` on the disk; the first failure among its files and folders
  // is the result. Resumes on the awaiting coroutine's executor.
  boost::asio::awaitable<Status> Flush(FlushSet set);
  // The same for a caller that may block.
  Status FlushAndWait(FlushSet set);
  // Puts every set on the disk in the same batch, with an outcome for each:
  // one failing set fails only itself.
  boost::asio::awaitable<std::vector<Status>> FlushEach(std::vector<FlushSet> sets);

  FlushCounts Counts() const;

 private:
  struct Request {
    FlushSet set;
    std::function<void(Status)> done;
  };
  void EnqueueAll(std::vector<Request> requests);
  void Run();
  void FlushBatch(std::vector<Request>& batch);
  // Runs `flush` for every entry of `targets`, `parallel` at a time, and
  // stores each outcome in the entry.
  void FlushAll(std::map<std::filesystem::path, Status>& targets,
                const std::function<Status(const std::filesystem::path&)>& flush);

  FileSystem& files_;
  std::atomic<bool> by_volume_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::vector<Request> queue_;  // GUARDED_BY(mu_)
  bool stopping_ = false;       // GUARDED_BY(mu_)
  std::atomic<std::uint64_t> requests_{0}, batches_{0}, file_flushes_{0}, dir_flushes_{0}, volume_flushes_{0};
  boost::asio::thread_pool helpers_;
  std::thread thread_;
};

inline boost::asio::awaitable<Status> GroupFlusher::Flush(FlushSet set) {
  std::vector<FlushSet> one;
  one.push_back(std::move(set));
  auto outcomes = co_await FlushEach(std::move(one));
  co_return std::move(outcomes.front());
}

inline boost::asio::awaitable<std::vector<Status>> GroupFlusher::FlushEach(std::vector<FlushSet> sets) {
  namespace net = boost::asio;
  if (sets.empty()) co_return std::vector<Status>{};
  auto initiate = [this](auto handler, std::vector<FlushSet> s) {
    using Handler = decltype(handler);
    struct Answers {
      Answers(Handler h, std::size_t n) : outcomes(n), left(n), done(std::move(h)) {}
      std::mutex mu;
      std::vector<Status> outcomes;
      std::size_t left;
      Handler done;
    };
    auto answers = std::make_shared<Answers>(std::move(handler), s.size());
    std::vector<Request> requests;
    requests.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
      requests.push_back(Request{std::move(s[i]), [answers, i](Status st) {
                                   {
                                     std::lock_guard lock(answers->mu);
                                     answers->outcomes[i] = std::move(st);
                                     if (--answers->left != 0) return;
                                   }
                                   auto ex = net::get_associated_executor(answers->done);
                                   net::post(ex, [answers] { std::move(answers->done)(std::move(answers->outcomes)); });
                                 }});
    }
    EnqueueAll(std::move(requests));
  };
  co_return co_await net::async_initiate<decltype(net::use_awaitable), void(std::vector<Status>)>(
      initiate, net::use_awaitable, std::move(sets));
}

}  // namespace quenara::platform::tus
