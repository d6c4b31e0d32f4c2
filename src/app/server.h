// The HTTP server: the handler chain (security headers, password, local guard,
// body limit) around the router, and the routes that belong to no feature.
#pragma once
#include <httplib.h>

#include <memory>

#include "core/app.h"
#include "core/http.h"

namespace quillomar::server {

// The whole route table, in one place.
void registerRoutes(App& app, http::Router& r);
// The routes of no feature: events, proof, wake, quit, window renew, guide, contact,
// microphone settings.
void addCoreRoutes(App& app, http::Router& r);
// A server with the chain in front of the router.
std::unique_ptr<httplib::Server> build(App& app, const http::Router& r);

}  // namespace quillomar::server
