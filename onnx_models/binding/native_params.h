#pragma once

// Caller-owned native records built from option records, with everything they point to.
// Each keeps its strings, pointer array and extension record at stable addresses until released.

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "binding/engine_error.h"
#include "binding/extension_records.h"
#include "binding/native_text.h"

namespace quorvel::zelcor {

class NativeRunParams {
 public:
  // Fails with InteriorNul for a text holding a NUL, or InvalidArgument for 2^31 or more
  // vocabulary entries; nothing survives a failure.
  static Result<NativeRunParams, EngineError> from_options(const RunOptions& options);

  const ::zelcor_run_params* get() const noexcept { return &storage_->params; }

 private:
  struct Storage {
    ::zelcor_run_params params{};
    std::optional<std::string> language, target_language, prompt, prefix, initial_prompt;
    std::vector<std::string> vocabulary;
    std::vector<const char*> vocabulary_pointers;
    std::variant<std::monostate, WhisperRunExt, SortformerStreamExt> ext;
  };
  explicit NativeRunParams(std::unique_ptr<Storage> storage) : storage_(std::move(storage)) {}
  std::unique_ptr<Storage> storage_;
};

class NativeStreamParams {
 public:
  static NativeStreamParams from_options(const StreamOptions& options);

  const ::zelcor_stream_params* get() const noexcept { return &storage_->params; }

 private:
  struct Storage {
    ::zelcor_stream_params params{};
    std::variant<std::monostate, ParakeetStreamExt, ParakeetBufferedStreamExt, MoonshineStreamingStreamExt,
                 VoxtralRealtimeStreamExt>
        ext;
  };
  explicit NativeStreamParams(std::unique_ptr<Storage> storage) : storage_(std::move(storage)) {}
  std::unique_ptr<Storage> storage_;
};

}  // namespace quorvel::zelcor
