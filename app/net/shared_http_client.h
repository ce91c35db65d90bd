#pragma once

// The one HTTP client of the whole program, built on first use: user agent "Quorvel/<version>",
// connect time limit 4 s, pooled connections kept 240 s while idle, TCP keep-alive after 30 s.

#include "net/http_client.h"

namespace quorvel::net {

HttpClientOptions shared_http_client_options();
HttpClient& shared_http_client();

}  // namespace quorvel::net
