#include "frame/wrap_error.h"

namespace quorvel::onnx {

std::string WrapError::display() const {
  switch (kind) {
    case Kind::ModelNotFound:
      return "model not found: " + detail;
    case Kind::Inference:
      return "inference error: " + detail;
    case Kind::Audio:
      return "audio error: " + detail;
    case Kind::Config:
      return "config error: " + detail;
    case Kind::Io:
    case Kind::Other:
      return detail;
  }
  return detail;
}

}  // namespace quorvel::onnx
