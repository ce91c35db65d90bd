#pragma once

// Conversion between simplified and traditional Chinese with the OpenCC tables tw2sp, hk2s,
// s2tw and s2hk. Each converter is created on first use and kept for the rest of the run; one
// that cannot be created is reported once and leaves every later text unchanged.

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "settings/enums.h"

namespace quorvel::managers::transcription {

enum class ConversionTable { Tw2sp, Hk2s, S2tw, S2hk };

// "tw2sp", "hk2s", "s2tw", "s2hk".
std::string_view table_name(ConversionTable table);
// The table towards `script` (none for AsTranscribed), in the Hong Kong variant when asked.
std::optional<ConversionTable> conversion_table(settings::ChineseScript script, bool hong_kong);

class ScriptConverter {
 public:
  virtual ~ScriptConverter() = default;
  virtual std::string convert(std::string_view text) const = 0;
};

// Creates the converter of a table; throws when it cannot.
using ScriptConverterFactory = std::function<std::unique_ptr<ScriptConverter>(ConversionTable)>;

// OpenCC converters read from "<data_dir>/<table>.json", or from OpenCC's installed data
// files when `data_dir` is empty.
ScriptConverterFactory opencc_converter_factory(std::string data_dir = {});

class ScriptConverters {
 public:
  explicit ScriptConverters(ScriptConverterFactory factory);

  // The text in `script`; a copy for AsTranscribed or when the table's converter is absent.
  std::string convert(std::string_view text, bool hong_kong, settings::ChineseScript script);

 private:
  struct Slot {
    std::once_flag created;
    std::unique_ptr<ScriptConverter> converter;
  };
  const ScriptConverter* converter_for(ConversionTable table);

  ScriptConverterFactory factory_;
  std::array<Slot, 4> slots_;
};

// The process-wide converters on OpenCC's installed data files.
ScriptConverters& process_script_converters();

std::string convert_chinese_script(std::string_view text, bool hong_kong, settings::ChineseScript script);

}  // namespace quorvel::managers::transcription
