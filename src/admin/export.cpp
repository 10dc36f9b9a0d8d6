/*
 * Answers an export request with a ZIP archive that is laid out first and generated only while it
 * is sent. AnswerExport parses the query, runs PlanExport on the blocking pool and hands the
 * finished plan to SendExport. Planning reads the completed uploads, drops those whose file does
 * not match its record, gives the rest their names and hashes the resulting layout into the ETag.
 * Sending walks that layout from any byte position, mixing generated ZIP records with file
 * contents. Entry i of the layout and sources[i] must stay the same file throughout.
 */
#include "admin/export.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

#include "admin/handlers.hpp"
#include "db/statement.hpp"
#include "middleware/middleware.hpp"
#include "platform/base/console.hpp"
#include "platform/blocking/file_response.hpp"
#include "platform/crypto/sha256.hpp"
#include "platform/http/url.hpp"
#include "platform/os/os.hpp"
#include "platform/os/read_only_file.hpp"
#include "platform/staticfs/range.hpp"
#include "platform/zip/crc32.hpp"
#include "platform/zip/names.hpp"

namespace quenara::admin {

namespace net = boost::asio;
namespace bhttp = boost::beast::http;
namespace zip = platform::zip;
using platform::http::Request;
using platform::http::ResponseWriter;

Result<std::optional<std::int64_t>> ParseUpto(std::string_view raw_query) {
  auto value = platform::http::QueryValue(raw_query, "upto");
  if (!value) return MakeError("upto must be a non-negative integer");
  // An absent `upto` is a success holding an empty optional, distinct from a malformed number;
  // PlanExport then uses the newest completion.
  if (!*value) return std::optional<std::int64_t>();
  auto n = platform::http::ParseNonNegative(**value);
  if (!n) return MakeError("upto must be a non-negative integer");
  return std::optional<std::int64_t>(*n);
}

namespace {

// A null ?2 selects every guest. The order decides how equal names are numbered and where entries
// lie, so it must stay repeatable for the same link to give the same bytes. ReadRows picks columns
// by position, so a change to the list must be made there too.
constexpr std::string_view kFilesQuery =
    "SELECT c.seq, c.upload_id, c.crc32, u.stored_path, u.original_filename, u.size, u.completed_at, g.folder_name "
    "FROM upload_completions c JOIN uploads u ON u.id = c.upload_id JOIN guests g ON g.id = u.guest_id "
    "WHERE u.status = 'completed' AND c.seq <= ?1 AND (?2 IS NULL OR u.guest_id = ?2) "
    "ORDER BY g.folder_name, c.seq";

struct Row {
  std::string upload_id;
  std::optional<std::uint32_t> crc32;
  std::string stored_path;
  std::string original_filename;
  std::uint64_t size = 0;
  std::string completed_at;
  std::string folder;
};

void LeaveOut(const Row& row, std::string_view why) {
  WriteLine(stderr, "export: leaving out " + row.stored_path + " (upload " + row.upload_id + "): " + std::string(why));
}

Result<std::vector<Row>> ReadRows(db::Connection& conn, std::int64_t upto, const std::optional<std::string>& guest) {
  auto stmt = conn.Prepare(kFilesQuery);
  if (!stmt) return stmt.error();
  if (auto b = stmt->BindInt64(1, upto); !b) return b.error();
  if (auto b = guest ? stmt->BindText(2, *guest) : stmt->BindNull(2); !b) return b.error();
  std::vector<Row> rows;
  while (true) {
    auto step = stmt->Step();
    if (!step) return step.error();
    if (!*step) return rows;
    Row r;
    r.upload_id = stmt->ColumnText(1);
    // A null CRC stays empty, which tells CheckFile to compute it; zero is a valid CRC and could
    // not serve as the marker.
    if (!stmt->ColumnIsNull(2)) r.crc32 = static_cast<std::uint32_t>(stmt->ColumnInt64(2));
    r.stored_path = stmt->ColumnText(3);
    r.original_filename = stmt->ColumnText(4);
    // Clamped before the cast: a recorded -1 would otherwise turn into 18446744073709551615.
    r.size = static_cast<std::uint64_t>(std::max<std::int64_t>(0, stmt->ColumnInt64(5)));
    r.completed_at = stmt->ColumnText(6);
    r.folder = stmt->ColumnText(7);
    rows.push_back(std::move(r));
  }
}

// A failed statement and an empty result both give nullopt, so the SQL must produce a row whenever
// the caller needs to tell the two apart.
std::optional<std::int64_t> Scalar(db::Connection& conn, std::string_view sql) {
  auto stmt = conn.Prepare(sql);
  if (!stmt) return std::nullopt;
  auto row = stmt->Step();
  if (!row || !*row) return std::nullopt;
  return stmt->ColumnInt64(0);
}

// Checks the file against its record and fills in a missing CRC; false when
// the file is to be left out.
bool CheckFile(db::Database& database, Row& row) {
  const auto path = platform::os::PathFromUtf8(row.stored_path);
  std::error_code ec;
  // An empty path never reaches file_size, so `ec` stays clear and the log line below can say
  // which of the two cases it was.
  const std::uint64_t size = row.stored_path.empty() ? 0 : std::filesystem::file_size(path, ec);
  if (row.stored_path.empty() || ec) {
    LeaveOut(row, ec ? SystemText(ec) : "no stored path");
    return false;
  }
  if (size != row.size) {
    LeaveOut(row, "size " + std::to_string(size) + " on disk, " + std::to_string(row.size) + " recorded");
    return false;
  }
  // With a stored CRC the size comparison is the only check, and the file's contents are not read
  // while planning.
  if (row.crc32) return true;
  auto sum = zip::FileCrc32(path);
  // The size is compared again with the bytes actually summed, because the file may have changed
  // since file_size looked at it.
  if (!sum || sum->size != row.size) {
    LeaveOut(row, sum ? "the file changed while read" : sum.error().message);
    return false;
  }
  row.crc32 = sum->crc32;
  // Kept for the next export; failing to keep it costs only time.
  (void)db::RunStatement(database, "UPDATE upload_completions SET crc32 = ? WHERE upload_id = ?",
                         static_cast<std::int64_t>(sum->crc32), row.upload_id);
  return true;
}

zip::ArchiveEntry Entry(const Row& row, std::string name) {
  zip::ArchiveEntry e;
  e.name = std::move(name);
  e.size = row.size;
  // Needs a row that CheckFile accepted: only then is the CRC sure to be set.
  e.crc32 = *row.crc32;
  // A completion time that does not parse is no error; the entry keeps its default mtime, and the
  // DOS time is derived from that.
  if (auto t = db::ParseTime(row.completed_at)) {
    e.mtime = std::chrono::floor<std::chrono::seconds>(*t).time_since_epoch().count();
  }
  e.dos = zip::ToDosTime(platform::os::LocalCalendar(e.mtime));
  return e;
}

}  // namespace

Result<PlannedExport> PlanExport(db::Database& database, const ExportRequest& request) {
  PlannedExport out;
  std::vector<Row> rows;
  std::string folder;
  {
    // The connection lives only in this block, so it is not held during the slow file checks
    // below, where CheckFile runs its own UPDATE through the database.
    auto conn = database.Acquire();
    if (!conn) return Wrap("export", conn.error());
    if (request.guest_id) {
      auto stmt = conn->Prepare("SELECT folder_name FROM guests WHERE id = ?");
      if (!stmt) return Wrap("export", stmt.error());
      if (auto b = stmt->Bind(*request.guest_id); !b) return Wrap("export", b.error());
      auto row = stmt->Step();
      if (!row) return Wrap("export", row.error());
      if (!*row) {
        // A refusal is a successful result without a plan, so callers must look at `refusal`
        // before they use `plan`.
        out.refusal = ExportRefusal::kGuestNotFound;
        return out;
      }
      folder = stmt->ColumnText(0);
    }
    // COALESCE makes an empty table read as 0, so nullopt here means a failed query. With no
    // completions, upto=0 is accepted and upto=1 is refused.
    auto newest = Scalar(*conn, "SELECT COALESCE(MAX(seq), 0) FROM upload_completions");
    if (!newest) return MakeError("export: cannot read the newest completion");
    if (request.upto && *request.upto > *newest) {
      out.refusal = ExportRefusal::kUptoAhead;
      return out;
    }
    // Without `upto` the bound is the number just read, so an upload completed between the two
    // queries does not slip in.
    auto read = ReadRows(*conn, request.upto.value_or(*newest), request.guest_id);
    if (!read) return Wrap("export", read.error());
    rows = std::move(read).value();
  }

  // Folders merge on a file system that ignores case: their files are
  // numbered together, under the first folder's spelling.
  struct Folder {
    std::string name;
    zip::FolderNames files;
  };
  std::map<std::string, Folder> folders;
  std::vector<zip::ArchiveEntry> entries;
  std::vector<std::string> sources;
  for (Row& row : rows) {
    // Skipped before a name is taken, so a file left out does not use up a number in its folder.
    if (!CheckFile(database, row)) continue;
    const std::string safe_folder = zip::SafeName(row.folder);
    auto [it, fresh] = folders.try_emplace(zip::FoldKey(safe_folder));
    if (fresh) it->second.name = safe_folder;
    std::string name = it->second.name + "/" + it->second.files.Take(zip::SafeName(row.original_filename));
    entries.push_back(Entry(row, std::move(name)));
    // Pushed together with its entry, which keeps both vectors on the same index for the hash
    // below and for SendExport.
    sources.push_back(std::move(row.stored_path));
  }
  auto layout = zip::Layout::Plan(std::move(entries));
  if (!layout) return Wrap("export", layout.error());

  // Everything the bytes come from: the central directory names each
  // entry's name, size, CRC and times, and the end records the layout.
  platform::crypto::Sha256 hash;
  for (std::size_t i = 0; i < layout->Count(); ++i) {
    hash.Update(layout->CentralHeader(i));
    // The path is hashed as well, so the tag changes when an entry with the same name, size and
    // CRC comes from another file.
    hash.Update(sources[i]);
    // A zero byte marks where the path ends and the next header begins. The length is given
    // because a view built from the literal alone would stop at the zero and be empty.
    hash.Update(std::string_view("\0", 1));
  }
  hash.Update(layout->End());
  out.plan = ExportPlan{std::move(layout).value(), std::move(sources),
                        "\"" + platform::crypto::Hex(hash.Final()) + "\"", std::move(folder)};
  return out;
}

namespace {

// Generated bytes are gathered up to this much before they are written.
constexpr std::size_t kGatherBytes = 64 * 1024;

Result<platform::os::ReadOnlyFile> OpenSource(std::string path) {
  return platform::os::ReadOnlyFile::Open(platform::os::PathFromUtf8(path));
}

}  // namespace

net::awaitable<void> SendExport(Request& req, ResponseWriter& w, platform::blocking::Pool& pool,
                                std::shared_ptr<const ExportPlan> plan, std::string filename) {
  const std::uint64_t size = plan->layout.Size();
  using platform::staticfs::RangeStatus;
  // An If-Range that is not this archive's tag asks for all of it.
  const std::string_view if_range = req.Header("If-Range");
  // The tag is compared whole, quotes included, so a date or a weak W/ tag does not match and the
  // full archive is sent.
  const bool ranged = if_range.empty() || if_range == plan->etag;
  auto range = ranged ? platform::staticfs::ParseRange(req.Header("Range"), size) : platform::staticfs::RangeRequest{};
  if (range.status == RangeStatus::kInvalid || range.status == RangeStatus::kNoOverlap) {
    w.Header().set(bhttp::field::content_range, "bytes */" + std::to_string(size));
    platform::http::TextError(w, 416,
                              range.status == RangeStatus::kInvalid ? "invalid range" : "invalid range: failed to overlap");
    co_return;
  }
  unsigned status = 200;
  std::uint64_t pos = 0;
  std::uint64_t length = size;
  // Several ranges in one request fall through to a 200 with the whole archive. For a single range
  // starting at 500 with length 100 in an archive of 2000 bytes, the header reads "bytes
  // 500-599/2000".
  if (range.status == RangeStatus::kOk && range.ranges.size() == 1) {
    status = 206;
    pos = range.ranges.front().start;
    length = range.ranges.front().length;
    w.Header().set(bhttp::field::content_range, "bytes " + std::to_string(pos) + "-" +
                                                    std::to_string(pos + length - 1) + "/" + std::to_string(size));
  }
  w.Header().set(bhttp::field::accept_ranges, "bytes");
  w.Header().set(bhttp::field::etag, plan->etag);
  w.Header().set(bhttp::field::content_type, "application/zip");
  w.Header().set(bhttp::field::content_disposition, ContentDisposition(filename));
  Status started = co_await w.StartStream(status, length);
  // HEAD stops here, after the same status, headers and length that a GET would receive.
  if (!started || req.method == "HEAD") co_return;

  std::string gathered;
  const std::uint64_t end = pos + length;
  while (pos < end) {
    // Asks for no more than the rest of the range, so a range may begin or end in the middle of a
    // header or a file.
    zip::Piece piece = plan->layout.PieceAt(pos, end - pos);
    pos += piece.length;
    if (!piece.file) {
      gathered += piece.bytes;
      // Small headers are collected into one write; the last piece is written whatever its size,
      // since no later turn would flush it.
      if (gathered.size() < kGatherBytes && pos < end) continue;
      Status written = co_await w.WriteChunk(gathered);
      if (!written) co_return;
      gathered.clear();
      continue;
    }
    // Gathered bytes precede this file in the archive, so they must go out before its contents.
    if (!gathered.empty()) {
      Status written = co_await w.WriteChunk(gathered);
      if (!written) co_return;
      gathered.clear();
    }
    const std::string& source = plan->sources[*piece.file];
    auto open = [source] { return OpenSource(source); };
    auto opened = co_await platform::blocking::Run(pool, std::move(open));
    if (!opened) {
      WriteLine(stderr, "export: " + source + ": " + opened.error().message + "; the download is cut off");
      // The status and length are already sent, so an error answer is no longer possible; aborting
      // lets the client see that the body is incomplete.
      throw platform::http::AbortHandler{};
    }
    auto file = std::make_shared<const platform::os::ReadOnlyFile>(std::move(opened).value());
    const bool sent = co_await platform::blocking::SendFileBody(w, pool, file, piece.file_offset, piece.length);
    if (!sent) co_return;
  }
}

}  // namespace quenara::admin

namespace quenara::admin {

net::awaitable<void> Handler::Export(Request& req, ResponseWriter& w) {
  co_await answerExport(req, w, std::nullopt);
}

net::awaitable<void> Handler::ExportGuest(Request& req, ResponseWriter& w) {
  co_await answerExport(req, w, std::string(req.Param("id")));
}

net::awaitable<void> Handler::answerExport(Request& req, ResponseWriter& w, std::optional<std::string> guest_id) {
  co_await AnswerExport(req, w, pool_, db_, std::move(guest_id));
}

net::awaitable<void> AnswerExport(Request& req, ResponseWriter& w, platform::blocking::Pool& pool,
                                  std::shared_ptr<db::Database> database, std::optional<std::string> guest_id) {
  auto upto = ParseUpto(req.raw_query);
  if (!upto) {
    middleware::writeError(w, 400, upto.error().message);
    co_return;
  }
  ExportRequest request{std::move(guest_id), *upto};
  // The task holds its own copies of the database pointer and the request, so it does not depend
  // on this coroutine's variables while it runs on the pool.
  auto plan = [database, request] { return PlanExport(*database, request); };
  Result<PlannedExport> planned = co_await platform::blocking::Run(pool, std::move(plan));
  if (!planned) {
    WriteLine(stderr, planned.error().message);
    // The cause goes to standard error only; the client gets a fixed text.
    middleware::writeError(w, 500, "export failed");
    co_return;
  }
  if (planned->refusal == ExportRefusal::kGuestNotFound) {
    middleware::writeError(w, 404, "guest not found");
    co_return;
  }
  if (planned->refusal == ExportRefusal::kUptoAhead) {
    middleware::writeError(w, 400, "upto is past the newest completion");
    co_return;
  }
  const bool one_guest = request.guest_id.has_value();
  // Dereferencing is valid only after both refusals have returned above: PlanExport sets either a
  // refusal or a plan.
  auto shared = std::make_shared<const ExportPlan>(std::move(*planned->plan));
  std::string filename = one_guest ? zip::SafeName(shared->folder) + ".zip" : std::string("quenara-export.zip");
  co_await SendExport(req, w, pool, std::move(shared), std::move(filename));
}

}  // namespace quenara::admin
