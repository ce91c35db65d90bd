#include "models/whisper/whisper_legacy_tokens.h"

namespace zelcor::whisper {

LegacySpecialIds legacy_special_ids(int32_t n_vocab) {
  LegacySpecialIds ids;
  ids.multilingual = n_vocab > 51864;
  const int32_t m = ids.multilingual ? n_vocab - 1507 : 50357;
  const int32_t s = ids.multilingual ? n_vocab - 1501 : 50363;
  ids.eot = ids.multilingual ? 50257 : 50256;
  ids.sot = ids.eot + 1;
  ids.translate = m;
  ids.transcribe = m + 1;
  ids.startoflm = m + 2;
  ids.startofprev = m + 3;
  ids.nospeech = m + 4;
  ids.notimestamps = m + 5;
  ids.first_timestamp = s;
  return ids;
}

const std::vector<std::string>& legacy_language_codes() {
  static const std::vector<std::string> codes = {
      "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
      "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
      "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
      "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
      "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
      "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};
  return codes;
}

std::vector<int32_t> legacy_suppress_tokens(const LegacySpecialIds& ids) {
  static const std::vector<int32_t> kMultilingual = {
      1,     2,     7,     8,     9,     10,    14,    25,    26,    27,    28,    29,    31,    58,
      59,    60,    61,    62,    63,    90,    91,    92,    93,    359,   503,   522,   542,   873,
      893,   902,   918,   922,   931,   1350,  1853,  1982,  2460,  2627,  3246,  3253,  3268,  3536,
      3846,  3961,  4183,  4667,  6585,  6647,  7273,  9061,  9383,  10428, 10929, 11938, 12033, 12331,
      12562, 13793, 14157, 14635, 15265, 15618, 16553, 16604, 18362, 18956, 20075, 21675, 22520, 26130,
      26161, 26435, 28279, 29464, 31650, 32302, 32470, 36865, 42863, 47425, 49870, 50254};
  static const std::vector<int32_t> kEnglish = {
      1,     2,     7,     8,     9,     10,    14,    25,    26,    27,    28,    29,    31,    58,
      59,    60,    61,    62,    63,    90,    91,    92,    93,    357,   366,   438,   532,   685,
      705,   796,   930,   1058,  1220,  1267,  1279,  1303,  1343,  1377,  1391,  1635,  1782,  1875,
      2162,  2361,  2488,  3467,  4008,  4211,  4600,  4808,  5299,  5855,  6329,  7203,  9609,  9959,
      10563, 10786, 11420, 11709, 11907, 13163, 13697, 13700, 14808, 15306, 16410, 16791, 17992, 19203,
      19510, 20724, 22305, 22935, 27007, 30109, 30420, 33409, 34949, 40283, 40493, 40549, 47282, 49146};
  std::vector<int32_t> out = ids.multilingual ? kMultilingual : kEnglish;
  out.insert(out.end(), {ids.sot, ids.translate, ids.transcribe, ids.startoflm, ids.startofprev, ids.nospeech});
  return out;
}

std::string legacy_variant(int32_t n_audio_layer, int32_t n_text_layer, int32_t n_mels, bool multilingual) {
  std::string name = "whisper";
  switch (n_audio_layer) {
    case 4: name = "whisper-tiny"; break;
    case 6: name = "whisper-base"; break;
    case 12: name = "whisper-small"; break;
    case 24: name = "whisper-medium"; break;
    case 32:
      name = n_text_layer == 4 ? "whisper-large-v3-turbo" : n_mels == 128 ? "whisper-large-v3" : "whisper-large";
      break;
    default: break;
  }
  return multilingual ? name : name + ".en";
}

}  // namespace zelcor::whisper
