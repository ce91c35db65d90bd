#pragma once

// One run of a session with inputs passed by name; every declared output is requested so that a
// caller can tell a missing one by its name.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/session.h"

namespace quorvel::onnx {

struct NamedValue {
  std::string name;
  Ort::Value value;
};

// An input of a run: its name and a value the caller keeps.
struct RunInput {
  const char* name;
  const OrtValue* value;
};

class RunOutputs {
 public:
  explicit RunOutputs(std::vector<NamedValue> values) : values_(std::move(values)) {}
  // The output called `name`, or null.
  Ort::Value* find(std::string_view name);
  // Moves the output out; `Inference` `missing_text` when there is none.
  WrapResult<Ort::Value> take(std::string_view name, std::string_view missing_text);

 private:
  std::vector<NamedValue> values_;
};

// onnxruntime failures become `Inference` with onnxruntime's text.
WrapResult<RunOutputs> run_session(OnnxSession& session, std::span<const RunInput> inputs);

}  // namespace quorvel::onnx
