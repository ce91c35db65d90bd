#include "managers/transcription/text/language_code.h"

namespace quorvel::managers::transcription {

std::string_view primary_subtag(std::string_view code) {
  const auto end = code.find_first_of("-_");
  return end == std::string_view::npos ? code : code.substr(0, end);
}

std::string_view canonical_subtag(std::string_view subtag) {
  if (subtag == "fil") return "tl";
  if (subtag == "nb") return "no";
  return subtag;
}

}  // namespace quorvel::managers::transcription
