#pragma once

// What came back: the status line and headers of the final reply (after redirects), and the
// body when it was collected.

#include <string>

#include "net/http_request.h"

namespace quorvel::net {

struct ResponseHead {
  int status = 0;
  HttpHeaders headers;
  // The URL that answered, after any redirect.
  std::string url;
};

struct HttpResponse {
  ResponseHead head;
  std::string body;

  int status() const { return head.status; }
};

}  // namespace quorvel::net
