#pragma once

#include <string_view>

#include "platform/http/handler.hpp"
#include "platform/staticfs/tree.hpp"

namespace quenara::platform::staticfs {

// The content type for a file name by its extension; "" when unknown.
std::string_view ContentTypeByExtension(std::string_view name);

// Serves files of a Tree by the request's decoded path: the bytes with 200,
// single byte ranges with 206 (416 when unsatisfiable), the content type by
// extension. "/" serves the root's index.html; a request for an index.html
// is redirected (301) to "./". There are no times or entity tags.
class FileServer {
 public:
  explicit FileServer(Tree tree) : tree_(std::move(tree)) {}

  boost::asio::awaitable<void> Serve(http::Request& req, http::ResponseWriter& w) const;
  const Tree& tree() const { return tree_; }

 private:
  Tree tree_;
};

// Writes `data` as a whole or as the one range that the request asks for.
void ServeContent(const http::Request& req, http::ResponseWriter& w, std::string_view name, std::string_view data);

}  // namespace quenara::platform::staticfs
