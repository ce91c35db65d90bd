#include "managers/transcription/manager/unload_timeout.h"

namespace quorvel::managers::transcription {

using settings::ModelUnloadTimeout;

std::optional<std::chrono::seconds> idle_limit(ModelUnloadTimeout timeout) {
  switch (timeout) {
    case ModelUnloadTimeout::Never:
    case ModelUnloadTimeout::Immediately:
      return std::nullopt;
    case ModelUnloadTimeout::Min2:
      return std::chrono::seconds(120);
    case ModelUnloadTimeout::Min5:
      return std::chrono::seconds(300);
    case ModelUnloadTimeout::Min10:
      return std::chrono::seconds(600);
    case ModelUnloadTimeout::Min15:
      return std::chrono::seconds(900);
    case ModelUnloadTimeout::Hour1:
      return std::chrono::seconds(3600);
    case ModelUnloadTimeout::Sec15:
      return std::chrono::seconds(15);
  }
  return std::nullopt;
}

}  // namespace quorvel::managers::transcription
