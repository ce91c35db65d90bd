#include "run/session_run.h"

namespace quorvel::onnx {

Ort::Value* RunOutputs::find(std::string_view name) {
  for (auto& output : values_) {
    if (output.name == name) return &output.value;
  }
  return nullptr;
}

WrapResult<Ort::Value> RunOutputs::take(std::string_view name, std::string_view missing_text) {
  Ort::Value* value = find(name);
  if (value == nullptr || !*value) return WrapError::inference(std::string(missing_text));
  return std::move(*value);
}

WrapResult<RunOutputs> run_session(OnnxSession& session, std::span<const RunInput> inputs) {
  std::vector<const char*> input_names;
  std::vector<const OrtValue*> input_values;
  for (const auto& input : inputs) {
    input_names.push_back(input.name);
    input_values.push_back(input.value);
  }
  std::vector<const char*> output_names;
  for (const auto& output : session.outputs) output_names.push_back(output.name.c_str());
  try {
    std::vector<OrtValue*> produced(output_names.size(), nullptr);
    Ort::ThrowOnError(Ort::GetApi().Run(session.session, nullptr, input_names.data(), input_values.data(),
                                        input_values.size(), output_names.data(), output_names.size(),
                                        produced.data()));
    std::vector<NamedValue> named;
    for (std::size_t i = 0; i < produced.size(); ++i) named.push_back({output_names[i], Ort::Value(produced[i])});
    return RunOutputs(std::move(named));
  } catch (const Ort::Exception& e) {
    return WrapError::inference(e.what());
  }
}

}  // namespace quorvel::onnx
