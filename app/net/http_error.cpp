#include "net/http_error.h"

namespace quorvel::net {

const char* http_error_kind_name(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::InvalidRequest: return "invalid_request";
    case HttpErrorKind::Network: return "network";
    case HttpErrorKind::Timeout: return "timeout";
    case HttpErrorKind::Stalled: return "stalled";
    case HttpErrorKind::TooManyRedirects: return "too_many_redirects";
    case HttpErrorKind::Cancelled: return "cancelled";
    case HttpErrorKind::Aborted: return "aborted";
  }
  return "network";
}

}  // namespace quorvel::net
