#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json.h"

namespace json = quorvel::core::json;

namespace {

std::string error_of(const std::string& text) {
  try {
    json::parse(text);
  } catch (const json::Error& e) {
    return e.what();
  }
  return "no error";
}

template <typename F>
std::string decode_error(const std::string& text, F&& decode) {
  try {
    decode(json::parse(text));
  } catch (const json::Error& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace

TEST(JsonParse, KeepsOrderPositionsAndLexemes) {
  json::Value v = json::parse("{\"b\": 3.0,\n \"a\": [1, 3e0, -7]}");
  ASSERT_EQ(v.members().size(), 2u);
  EXPECT_EQ(v.members()[0].key, "b");
  EXPECT_EQ(v.members()[1].key, "a");
  EXPECT_EQ(v.find("b")->number_lexeme(), "3.0");
  EXPECT_EQ(v.find("b")->number_class(), json::NumberClass::Float);
  const auto& items = v.find("a")->items();
  EXPECT_EQ(items[0].number_class(), json::NumberClass::Unsigned);
  EXPECT_EQ(items[1].number_lexeme(), "3e0");
  EXPECT_EQ(items[1].number_class(), json::NumberClass::Float);
  EXPECT_EQ(items[2].as_signed(), -7);
  EXPECT_EQ(v.find("a")->begin(), (json::Position{2, 7}));
  EXPECT_EQ(v.find("a")->end(), (json::Position{2, 18}));
  EXPECT_EQ(v.members()[1].key_end, (json::Position{2, 4}));
  EXPECT_EQ(v.end(), (json::Position{2, 19}));
}

TEST(JsonParse, NumberClasses) {
  struct Case {
    const char* text;
    json::NumberClass cls;
  };
  const Case cases[] = {
      {"0", json::NumberClass::Unsigned},
      {"18446744073709551615", json::NumberClass::Unsigned},
      {"18446744073709551616", json::NumberClass::Float},
      {"-9223372036854775808", json::NumberClass::Signed},
      {"-9223372036854775809", json::NumberClass::Float},
      {"-0", json::NumberClass::Float},
      {"2.0", json::NumberClass::Float},
      {"1e2", json::NumberClass::Float},
      {"1E+2", json::NumberClass::Float},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::parse(c.text).number_class(), c.cls) << c.text;
  }
  EXPECT_EQ(json::parse("-9223372036854775808").as_signed(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(json::parse("1e-400").as_double(), 0.0);
  // exponents at the edge of a 64-bit integer and past it, on a mantissa that is already out of range
  EXPECT_EQ(json::parse(std::string(400, '1') + "e-9223372036854775807").as_double(), 0.0);
  EXPECT_EQ(json::parse(std::string(400, '1') + "e-99999999999999999999").as_double(), 0.0);
}

TEST(JsonParse, SyntaxErrorsCarryPositions) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"{\"a\":1,\"a\":2}", "duplicate field `a` at line 1 column 10"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"{\"a\":1}  \n", "no error"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"[-]", "invalid number at line 1 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul!", "expected ident at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"27000000000000000000000000000E9223372036854775807", "number out of range at line 1 column 49"},
      {"1e99999999999999999999", "number out of range at line 1 column 22"},
      {"\"a\\q\"", "invalid escape at line 1 column 4"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"[\n  1,\n  +2]", "expected value at line 3 column 3"},
      {"{\"a\":[1", "EOF while parsing a list at line 1 column 7"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.text), c.error) << c.text;
  }
}

TEST(JsonParse, StringsAreUnescaped) {
  EXPECT_EQ(json::parse(R"("a\"b\\c\/\n\u00e9\ud83d\ude00")").as_string(), "a\"b\\c/\n\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(json::parse("\"\xc3\xa9\"").as_string(), "\xc3\xa9");
}

TEST(JsonParse, DuplicateKeysCanBeKept) {
  json::ParseOptions keep;
  keep.reject_duplicate_keys = false;
  json::Value v = json::parse(R"({"a":1,"a":2})", keep);
  EXPECT_EQ(v.members().size(), 2u);
  EXPECT_EQ(v.to_json()["a"], 2);
}

TEST(JsonParse, DepthIsLimited) {
  EXPECT_EQ(error_of(std::string(200, '[') + std::string(200, ']')), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonDecode, IntegerWidthsAndTypes) {
  struct Case {
    const char* text;
    std::string (*decode)(const json::Value&);
    const char* result;
  };
  auto u64 = [](const json::Value& v) { return std::to_string(json::read_u64(v)); };
  auto u16 = [](const json::Value& v) { return std::to_string(json::read_u16(v)); };
  auto u32 = [](const json::Value& v) { return std::to_string(json::read_u32(v)); };
  auto i32 = [](const json::Value& v) { return std::to_string(json::read_i32(v)); };
  auto f64 = [](const json::Value& v) { return std::to_string(json::read_f64(v)); };
  auto boolean = [](const json::Value& v) { return std::string(json::read_bool(v) ? "true" : "false"); };
  const Case cases[] = {
      {"300", u64, "300"},
      {"\"300\"", u64, "invalid type: string \"300\", expected u64 at line 1 column 5"},
      {"300.5", u64, "invalid type: floating point `300.5`, expected u64 at line 1 column 5"},
      {"2.0", u64, "invalid type: floating point `2.0`, expected u64 at line 1 column 3"},
      {"1e2", u64, "invalid type: floating point `100.0`, expected u64 at line 1 column 3"},
      {"-1", u64, "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {"-0", u64, "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
      {"null", u64, "invalid type: null, expected u64 at line 1 column 4"},
      {"true", u64, "invalid type: boolean `true`, expected u64 at line 1 column 4"},
      {"[1]", u64, "invalid type: sequence, expected u64 at line 1 column 3"},
      {"{}", u64, "invalid type: map, expected u64 at line 1 column 2"},
      {"65535", u16, "65535"},
      {"65536", u16, "invalid value: integer `65536`, expected u16 at line 1 column 5"},
      {"4294967296", u32, "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"-2147483648", i32, "-2147483648"},
      {"2147483648", i32, "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
      {"1", f64, "1.000000"},
      {"\"1\"", f64, "invalid type: string \"1\", expected f64 at line 1 column 3"},
      {"1", boolean, "invalid type: integer `1`, expected a boolean at line 1 column 1"},
  };
  for (const auto& c : cases) {
    std::string result;
    try {
      result = c.decode(json::parse(c.text));
    } catch (const json::Error& e) {
      result = e.what();
    }
    EXPECT_EQ(result, c.result) << c.text;
  }
}

namespace {

struct Binding {
  std::string id, name, description, default_binding, current_binding;
};

Binding decode_binding(const json::Value& v) {
  json::StructReader r(v, "struct ShortcutBinding", {"id", "name", "description", "default_binding", "current_binding"});
  return Binding{json::read_string(r.required("id")), json::read_string(r.required("name")),
                 json::read_string(r.required("description")), json::read_string(r.required("default_binding")),
                 json::read_string(r.required("current_binding"))};
}

}  // namespace

TEST(JsonDecode, StructsFromObjectsAndArrays) {
  EXPECT_EQ(decode_binding(json::parse(R"(["a","b","c","d","e"])")).current_binding, "e");
  EXPECT_EQ(decode_binding(json::parse(R"({"current_binding":"e","x":[{}],"id":"a","name":"b","description":"c",
    "default_binding":"d"})"))
                .id,
            "a");
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"(["a","b","c","d"])", "invalid length 4, expected struct ShortcutBinding with 5 elements at line 1 column 17"},
      {R"(["a","b","c","d","e","f"])", "invalid length 6, expected fewer elements in array at line 1 column 25"},
      {R"({"id":"a","name":"b","default_binding":"d","current_binding":"e"})",
       "missing field `description` at line 1 column 65"},
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
      {R"("x")", "invalid type: string \"x\", expected struct ShortcutBinding at line 1 column 3"},
      {R"({"id":1})", "invalid type: integer `1`, expected a string at line 1 column 7"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error(c.text, decode_binding), c.error) << c.text;
}

TEST(JsonDecode, StructDuplicateCheckedWhenParserKeepsDuplicates) {
  json::ParseOptions keep;
  keep.reject_duplicate_keys = false;
  json::Value v = json::parse(R"({"list_devices":true,"other":1,"other":2,"list_devices":false})", keep);
  try {
    json::StructReader r(v, "struct variant Request::Hello", {"list_devices"});
    FAIL() << "duplicate accepted";
  } catch (const json::Error& e) {
    EXPECT_STREQ(e.what(), "duplicate field `list_devices` at line 1 column 55");
  }
}

TEST(JsonDecode, ExternallyTaggedEnums) {
  static constexpr std::string_view kNames[] = {"Hello", "Feed", "StreamReset"};
  auto decode = [](const json::Value& v) {
    json::Variant var = json::read_variant(v, kNames);
    if (var.name == "Hello") {
      json::StructReader r(var.content_of("struct variant Request::Hello"), "struct variant Request::Hello",
                           {"list_devices"});
      return std::string("Hello ") + (json::read_bool(r.required("list_devices")) ? "true" : "false");
    }
    var.unit();
    return std::string(var.name);
  };
  EXPECT_EQ(decode(json::parse(R"("Feed")")), "Feed");
  EXPECT_EQ(decode(json::parse(R"({"Feed":null})")), "Feed");
  EXPECT_EQ(decode(json::parse(R"({"Hello":{"list_devices":true,"extra":[1,{"a":null}]}})")), "Hello true");
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"Hello":{}})", "missing field `list_devices` at line 1 column 11"},
      {R"("Hello")", "invalid type: unit variant, expected struct variant Request::Hello at line 1 column 7"},
      {R"("X")", "unknown variant `X`, expected one of `Hello`, `Feed`, `StreamReset` at line 1 column 3"},
      {R"({"feed":null})", "unknown variant `feed`, expected one of `Hello`, `Feed`, `StreamReset` at line 1 column 7"},
      {R"({"Feed":1})", "invalid type: integer `1`, expected unit at line 1 column 9"},
      {R"({"Feed":null,"Hello":{}})", "invalid value: map, expected map with a single key at line 1 column 24"},
      {R"(3)", "invalid type: integer `3`, expected enum at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error(c.text, decode), c.error) << c.text;
}

TEST(JsonDecode, ExpectedNames) {
  static constexpr std::string_view one[] = {"A"};
  static constexpr std::string_view two[] = {"A", "B"};
  EXPECT_EQ(json::expected_names(one), "`A`");
  EXPECT_EQ(json::expected_names(two), "`A` or `B`");
}

TEST(JsonWrite, KeepsOrderAndEscapes) {
  json::Json doc = json::Json::object();
  doc["zeta"] = 1;
  doc["alpha"] = "a\"\\\n\t\x01/\xc3\xa9";
  doc["list"] = json::Json::array({true, nullptr, -3});
  doc["empty"] = json::Json::object();
  EXPECT_EQ(json::write(doc), R"({"zeta":1,"alpha":"a\"\\\n\t\u0001/é","list":[true,null,-3],"empty":{}})");
  EXPECT_EQ(json::write_pretty(json::Json{{"a", json::Json::array({1, 2})}, {"b", json::Json::array()}}),
            "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": []\n}");
}

TEST(JsonWrite, ShortestFloats) {
  struct Case {
    json::Json value;
    const char* text;
  };
  const Case cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {123456.789, "123456.789"},
      {1.5e-7, "1.5e-7"},
      {0.001234, "0.001234"},
      {1e21, "1e21"},
      {json::f32(0.1f), "0.1"},
      {json::f32(1.0f), "1.0"},
      {json::f32(0.3f), "0.3"},
      {json::f32(std::numeric_limits<float>::quiet_NaN()), "null"},
      {json::f64(std::numeric_limits<double>::infinity()), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::write(c.value), c.text);
}

TEST(JsonWrite, FloatsRoundTrip) {
  const double doubles[] = {0.1, 1.0 / 3.0, 2.5e-308, 1.7976931348623157e308, 5e-324, 123456789.125, -42.0, 1e100};
  for (double d : doubles) {
    const std::string text = json::write(d);
    EXPECT_EQ(json::parse(text).as_double(), d) << text;
  }
  const float floats[] = {0.1f, 1.0f / 3.0f, 3.4028235e38f, 1e-45f, 16777216.0f, -0.75f};
  for (float f : floats) {
    const std::string text = json::write(json::f32(f));
    EXPECT_EQ(static_cast<float>(json::parse(text).as_double()), f) << text;
    EXPECT_LE(text.size(), 16u) << text;
  }
}

TEST(JsonWrite, ParsedTreeWritesBack) {
  const std::string text = R"({"b":[1,-2,2.5,"x",null,true],"a":{"c":1e300}})";
  EXPECT_EQ(json::write(json::parse(text).to_json()), R"({"b":[1,-2,2.5,"x",null,true],"a":{"c":1e300}})");
}
