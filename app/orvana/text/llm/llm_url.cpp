#include "orvana/text/llm/llm_url.h"

namespace quorvel::orvana::text::llm {

std::string join_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string out(base);
  out += '/';
  out += path;
  return out;
}

}  // namespace quorvel::orvana::text::llm
