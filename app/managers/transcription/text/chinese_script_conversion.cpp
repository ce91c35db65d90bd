#include "managers/transcription/text/chinese_script_conversion.h"

#include <exception>

#include <opencc/opencc.h>

#include "managers/transcription/text/text_log.h"

namespace quorvel::managers::transcription {

std::string_view table_name(ConversionTable table) {
  switch (table) {
    case ConversionTable::Tw2sp: return "tw2sp";
    case ConversionTable::Hk2s: return "hk2s";
    case ConversionTable::S2tw: return "s2tw";
    case ConversionTable::S2hk: return "s2hk";
  }
  return "tw2sp";
}

std::optional<ConversionTable> conversion_table(settings::ChineseScript script, bool hong_kong) {
  switch (script) {
    case settings::ChineseScript::AsTranscribed: return std::nullopt;
    case settings::ChineseScript::Simplified: return hong_kong ? ConversionTable::Hk2s : ConversionTable::Tw2sp;
    case settings::ChineseScript::Traditional: return hong_kong ? ConversionTable::S2hk : ConversionTable::S2tw;
  }
  return std::nullopt;
}

namespace {

class OpenccConverter final : public ScriptConverter {
 public:
  explicit OpenccConverter(const std::string& config_file) : converter_(config_file) {}
  std::string convert(std::string_view text) const override { return converter_.Convert(text.data(), text.size()); }

 private:
  opencc::SimpleConverter converter_;
};

}  // namespace

ScriptConverterFactory opencc_converter_factory(std::string data_dir) {
  return [data_dir = std::move(data_dir)](ConversionTable table) -> std::unique_ptr<ScriptConverter> {
    std::string config = std::string(table_name(table)) + ".json";
    if (!data_dir.empty()) config = data_dir + "/" + config;
    return std::make_unique<OpenccConverter>(config);
  };
}

ScriptConverters::ScriptConverters(ScriptConverterFactory factory) : factory_(std::move(factory)) {}

const ScriptConverter* ScriptConverters::converter_for(ConversionTable table) {
  auto& slot = slots_[static_cast<std::size_t>(table)];
  std::call_once(slot.created, [&] {
    try {
      slot.converter = factory_(table);
    } catch (const std::exception& error) {
      kTextLog.error("Chinese script converter '{}' could not be initialised ({}); the text keeps its script",
                     table_name(table), error.what());
    } catch (...) {
      kTextLog.error("Chinese script converter '{}' could not be initialised (unknown error); the text keeps its script",
                     table_name(table));
    }
  });
  return slot.converter.get();
}

std::string ScriptConverters::convert(std::string_view text, bool hong_kong, settings::ChineseScript script) {
  const auto table = conversion_table(script, hong_kong);
  if (!table) return std::string(text);
  const auto* converter = converter_for(*table);
  if (converter == nullptr) return std::string(text);
  return converter->convert(text);
}

ScriptConverters& process_script_converters() {
  static ScriptConverters converters(opencc_converter_factory());
  return converters;
}

std::string convert_chinese_script(std::string_view text, bool hong_kong, settings::ChineseScript script) {
  return process_script_converters().convert(text, hong_kong, script);
}

}  // namespace quorvel::managers::transcription
