#pragma once

#include <string_view>

#include <boost/json/value.hpp>

#include "platform/http/handler.hpp"

namespace quenara::middleware {

using platform::http::Handler;
using platform::http::Middleware;
using platform::http::Request;
using platform::http::ResponseWriter;

// Writes "METHOD PATH DURATION" to standard output after each request, in
// one write; requests under /api/uploads are not logged (one upload makes
// many requests).
Handler Logging(Handler next);

// The error reply of every JSON endpoint: {"error": message} and a line
// feed, as application/json.
void writeError(ResponseWriter& w, unsigned status, std::string_view message);

// A JSON body written by the one JSON writer, as application/json.
void writeJSON(ResponseWriter& w, unsigned status, const boost::json::value& value);

}  // namespace quenara::middleware
