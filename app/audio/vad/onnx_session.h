#pragma once

#include <filesystem>
#include <memory>

#include <onnxruntime_cxx_api.h>

#include "audio/vad/vad_result.h"

namespace quorvel::audio {

// Opens a single-threaded CPU session for a voice-activity model (layout-level graph
// optimisation, one intra- and one inter-operator thread). The error holds onnxruntime's text.
VadResult<std::shared_ptr<Ort::Session>> open_vad_session(const std::filesystem::path& model);

// Memory description of the CPU tensors fed to voice-activity sessions.
const Ort::MemoryInfo& vad_cpu_memory();

}  // namespace quorvel::audio
