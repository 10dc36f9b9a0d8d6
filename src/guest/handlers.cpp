/*
 * Answers a guest's requests to register, to read their own record and upload list, and to store a
 * preview or screen copy of an upload. Each handler packs its blocking work into a lambda that
 * owns what it needs, awaits it on the pool and writes the response only after the job has ended.
 * All but registration go through Authenticate first, which writes its own refusal, so a caller
 * that gets no guest just returns. Both image endpoints share putImage and differ only in the
 * store they hand it.
 */
#include "guest/handlers.hpp"

#include <cstdio>
#include <stdexcept>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "middleware/middleware.hpp"
#include "platform/base/console.hpp"
#include "platform/json/reader.hpp"

namespace quenara::guest {

namespace net = boost::asio;
using middleware::writeError;
using middleware::writeJSON;
using platform::http::Request;
using platform::http::ResponseWriter;

namespace {

// Shared by Register and Me, so both answer the same three members. It carries the token, which is
// the guest's credential, so it must go only to that guest.
boost::json::object RegisterResponse(const Guest& g) {
  boost::json::object o;
  o["token"] = g.Token;
  o["folderName"] = g.FolderName;
  o["displayName"] = g.DisplayName;
  return o;
}

}  // namespace

std::optional<std::string> readDisplayName(std::string_view body) {
  return platform::json::StringField(body, "displayName");
}

// The constructor is private, so std::make_shared could not reach it. The handler keeps only a
// reference to `pool`, which must outlive it.
std::shared_ptr<Handler> Handler::NewHandler(std::shared_ptr<Service> service, std::shared_ptr<db::Database> db,
                                             std::shared_ptr<gallery::Previews> previews,
                                             std::shared_ptr<gallery::Previews> screens,
                                             platform::blocking::Pool& pool) {
  return std::shared_ptr<Handler>(
      new Handler(std::move(service), std::move(db), std::move(previews), std::move(screens), pool));
}

net::awaitable<void> Handler::Register(Request& req, ResponseWriter& w) {
  auto [body, read_error] = co_await platform::http::ReadAll(*req.body, kMaxRegisterBody);
  if (read_error) {
    writeError(w, 400, "invalid request body");
    co_return;
  }
  // A body of {} yields an empty name and passes here; Service::Register then refuses it with
  // "display name is required". Only a malformed body gets the message below.
  auto name = readDisplayName(body);
  if (!name) {
    writeError(w, 400, "invalid request body");
    co_return;
  }
  std::shared_ptr<Service> service = service_;
  auto work = [service, n = std::move(*name)] { return service->Register(n); };
  auto guest = co_await platform::blocking::Run(pool_, std::move(work));
  if (!guest) {
    // Without a random source no credential can be made: a server fault,
    // answered 500 by the recovery step.
    if (guest.error().code == Errc::kRandomSource) throw std::runtime_error(guest.error().message);
    writeError(w, 400, guest.error().message);
    co_return;
  }
  writeJSON(w, 201, RegisterResponse(*guest));
}

// On nullopt the 401 is already written, so the caller must not write again. A failed database
// look-up ends in the same 401 as an unknown token.
net::awaitable<std::optional<Guest>> Handler::Authenticate(Request& req, ResponseWriter& w, bool touch) {
  std::string token(req.Header("X-Guest-Token"));
  if (token.empty()) {
    writeError(w, 401, "missing guest token");
    co_return std::nullopt;
  }
  std::shared_ptr<Service> service = service_;
  auto lookup = [service, token, touch] {
    auto guest = service->GetByToken(token);
    // A failed touch is ignored and does not cost the guest their answer. The guest was read
    // before it, so LastSeenAt still holds the earlier visit.
    if (guest && touch) (void)service->TouchLastSeen(token);
    return guest;
  };
  auto guest = co_await platform::blocking::Run(pool_, std::move(lookup));
  if (!guest) {
    writeError(w, 401, "invalid guest token");
    co_return std::nullopt;
  }
  co_return std::move(guest).value();
}

net::awaitable<void> Handler::Me(Request& req, ResponseWriter& w) {
  auto guest = co_await Authenticate(req, w, true);
  if (!guest) co_return;
  writeJSON(w, 200, RegisterResponse(*guest));
}

net::awaitable<void> Handler::Files(Request& req, ResponseWriter& w) {
  auto guest = co_await Authenticate(req, w, false);
  if (!guest) co_return;
  std::shared_ptr<Service> service = service_;
  auto list = [service, id = guest->ID] { return service->Uploads(id); };
  auto uploads = co_await platform::blocking::Run(pool_, std::move(list));
  if (!uploads) {
    writeError(w, 500, "query failed");
    co_return;
  }
  boost::json::array out;
  out.reserve(uploads->size());
  for (const UploadEntry& u : *uploads) {
    boost::json::object o;
    o["id"] = u.ID;
    o["filename"] = u.Filename;
    o["size"] = u.Size;
    o["status"] = u.Status;
    o["bytesReceived"] = u.BytesReceived;
    o["createdAt"] = db::FormatRFC3339(u.CreatedAt);
    // Unset values are left out, not sent as null. The two are tested apart because Uploads sets
    // the sequence number only for a completed upload that has a completion row.
    if (u.CompletedAt) o["completedAt"] = db::FormatRFC3339(*u.CompletedAt);
    if (u.CompletionSeq) o["completionSeq"] = *u.CompletionSeq;
    out.push_back(std::move(o));
  }
  writeJSON(w, 200, out);
}

net::awaitable<void> Handler::PutPreview(Request& req, ResponseWriter& w) { co_await putImage(req, w, previews_); }

net::awaitable<void> Handler::PutScreen(Request& req, ResponseWriter& w) { co_await putImage(req, w, screens_); }

// The checks run in order: token, size, type, then ownership, so no body is read for an unknown
// guest.
net::awaitable<void> Handler::putImage(Request& req, ResponseWriter& w, std::shared_ptr<gallery::Previews> images) {
  // Read now because `images` is moved into the job below, while the wording of the last error
  // still depends on the kind.
  const bool screen = images->kind() == gallery::ImageKind::kScreen;
  auto guest = co_await Authenticate(req, w, false);
  if (!guest) co_return;
  auto [body, read_error] = co_await platform::http::ReadAll(*req.body, gallery::MaxImageBytes(images->kind()));
  if (read_error) {
    if (!read_error->too_large) writeError(w, 400, "invalid request body");
    else if (screen) writeError(w, 413, "screen copy too large");
    else writeError(w, 413, "preview too large");
    co_return;
  }
  // The type is judged from the bytes themselves; no request header is consulted.
  if (!gallery::PreviewType(body)) {
    if (screen) writeError(w, 415, "screen copy must be a JPEG or WebP image");
    else writeError(w, 415, "preview must be a JPEG or WebP image");
    co_return;
  }
  std::shared_ptr<Service> service = service_;
  enum class Outcome { kSaved, kNotFound, kFailed };
  auto save = [service, previews = std::move(images), guest_id = guest->ID,
               tus_id = std::string(req.Param("tusId")), image = std::move(body)] {
    // Translates the tus id of the URL into the upload's own id, under which the image is saved.
    // The outer result is a database failure, the inner optional a missing row; another guest's
    // upload also gives no row and so the same 404.
    auto id = service->OwnUploadID(guest_id, tus_id);
    if (!id) {
      WriteLine(stderr, "preview: " + id.error().message);
      return Outcome::kFailed;
    }
    if (!*id) return Outcome::kNotFound;
    if (Status st = previews->Save(**id, image); !st) {
      WriteLine(stderr, st.error().message);
      return Outcome::kFailed;
    }
    return Outcome::kSaved;
  };
  switch (co_await platform::blocking::Run(pool_, std::move(save))) {
    case Outcome::kSaved:
      w.WriteHeader(204);
      break;
    case Outcome::kNotFound:
      writeError(w, 404, "upload not found");
      break;
    case Outcome::kFailed:
      writeError(w, 500, screen ? "could not save screen copy" : "could not save preview");
      break;
  }
}

}  // namespace quenara::guest
