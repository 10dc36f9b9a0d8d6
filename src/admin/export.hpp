#pragma once

// The export: every completed upload (or one guest's) as one ZIP archive,
// one folder per guest, streamed from the files as they lie on the disk.
// The archive is planned first (database, file sizes, missing CRCs, on the
// blocking pool); its length and strong ETag are then known, and any byte
// range of it is sent without building it.
//
// `?upto=N` limits it to uploads whose completion number is at most N; the
// numbers only grow, so the same link gives the same bytes while guests go
// on uploading. Without it the archive holds everything completed so far.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "platform/blocking/pool.hpp"
#include "platform/http/handler.hpp"
#include "platform/zip/layout.hpp"

namespace quenara::admin {

struct ExportRequest {
  std::optional<std::string> guest_id;  // one guest's uploads; all when empty
  std::optional<std::int64_t> upto;     // completion numbers up to this one
};

struct ExportPlan {
  platform::zip::Layout layout;
  std::vector<std::string> sources;  // each entry's file, UTF-8
  std::string etag;                  // quoted, strong
  std::string folder;                // the guest's folder (guest exports)
};

enum class ExportRefusal {
  kGuestNotFound,  // 404 "guest not found"
  kUptoAhead,      // 400: N is past the newest completion, so its archive could still change
};

struct PlannedExport {
  std::optional<ExportPlan> plan;
  std::optional<ExportRefusal> refusal;
};

// The value of `upto` in a query string: nullopt when absent; an error when
// it is not a non-negative decimal integer.
Result<std::optional<std::int64_t>> ParseUpto(std::string_view raw_query);

// Plans the archive. Blocks on the database and the disk: call it on the
// blocking pool. Files missing on the disk or of another size than recorded
// are left out (and named on standard error); CRCs not yet known are
// computed and stored. Errors read "export: ...".
Result<PlannedExport> PlanExport(db::Database& database, const ExportRequest& request);

// Answers with the archive: 200, or 206 for one satisfiable range (with
// If-Range, only when it names the archive's ETag), 416 for a range outside
// it. A file that vanished or shrank since the plan ends the connection.
boost::asio::awaitable<void> SendExport(platform::http::Request& req, platform::http::ResponseWriter& w,
                                        platform::blocking::Pool& pool, std::shared_ptr<const ExportPlan> plan,
                                        std::string filename);

// The whole answer to an export request: `upto` from the query (400 when
// it is not a non-negative integer, or past the newest completion), the
// plan on the pool (500 "export failed"; 404 "guest not found"), then
// SendExport under the name "quenara-export.zip", or the guest's folder name
// and ".zip" for one guest's archive. The admin's exports and a guest's own.
boost::asio::awaitable<void> AnswerExport(platform::http::Request& req, platform::http::ResponseWriter& w,
                                          platform::blocking::Pool& pool, std::shared_ptr<db::Database> database,
                                          std::optional<std::string> guest_id);

}  // namespace quenara::admin
