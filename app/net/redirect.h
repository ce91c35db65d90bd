#pragma once

// Following a redirect reply by hand, so that credentials never reach another origin.

#include <string>

#include "net/http_error.h"
#include "net/http_request.h"

namespace quorvel::net {

// Scheme, host and port (the scheme's default when absent) of both URLs are equal.
bool same_origin(const std::string& a, const std::string& b);

// The request to send for a redirect reply with `status` to the absolute URL `location`:
// 303, and 301/302 after a POST, become a bodiless GET; 307 and 308 repeat method and body
// (a streamed body cannot be repeated). Across origins every sensitive header and the
// Authorization, Proxy-Authorization and Cookie headers are dropped.
HttpResult<HttpRequest> follow_redirect(const HttpRequest& previous, int status, const std::string& location);

}  // namespace quorvel::net
