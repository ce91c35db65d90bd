#include <gtest/gtest.h>

#include <cstdlib>

#include "core/backend/env_switches.h"

namespace {

void set_env(const char* name, const char* value) {
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

class EnvSwitchesTest : public testing::Test {
 protected:
  void TearDown() override {
    for (const char* name : {"ZELCOR_T_ON", "ZELCOR_T_OFF", "ZELCOR_NO_FLASH", "ZELCOR_FORCE_FLASH",
                             "ZELCOR_CONV_DIRECT_PW", "ZELCOR_CONV_NO_DIRECT_PW", "ZELCOR_CONV_DIRECT_DW",
                             "ZELCOR_CONV_NO_DIRECT_DW"}) {
      ::unsetenv(name);
    }
  }
};

TEST_F(EnvSwitchesTest, EnvFlagAndNonEmptyValues) {
  const std::pair<const char*, bool> cases[] = {{nullptr, false}, {"", false}, {"0", false},  {"00", false},
                                                {"0x", false},    {"1", true}, {"yes", true}, {"false", true},
                                                {" 0", true},     {"10", true}};
  for (const auto& [value, expected] : cases) {
    set_env("ZELCOR_T_ON", value);
    EXPECT_EQ(zelcor::env_flag("ZELCOR_T_ON"), expected) << (value ? value : "(unset)");
    EXPECT_EQ(zelcor::getenv_nonempty("ZELCOR_T_ON").has_value(), value != nullptr && *value != '\0');
  }
  set_env("ZELCOR_T_ON", "0x");
  EXPECT_EQ(zelcor::getenv_nonempty("ZELCOR_T_ON").value_or(""), "0x");
}

TEST_F(EnvSwitchesTest, EnvSwitchPrefersOnThenOffThenDefault) {
  struct Case {
    const char* on;
    const char* off;
    bool fallback;
    bool expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, true, true}, {nullptr, nullptr, false, false}, {"1", nullptr, false, true},
      {"1", "1", false, true},        {nullptr, "1", true, false},      {"0", "0", true, true},
      {"0", "1", true, false},        {nullptr, "0", false, false},
  };
  for (const Case& c : cases) {
    set_env("ZELCOR_T_ON", c.on);
    set_env("ZELCOR_T_OFF", c.off);
    EXPECT_EQ(zelcor::env_switch("ZELCOR_T_ON", "ZELCOR_T_OFF", c.fallback), c.expected)
        << (c.on ? c.on : "-") << " " << (c.off ? c.off : "-") << " " << c.fallback;
  }
}

TEST_F(EnvSwitchesTest, FlashOverrides) {
  struct Case {
    const char* no_flash;
    const char* force_flash;
    bool encoder, decoder;  // defaults
    bool expected_encoder, expected_decoder;
  };
  const Case cases[] = {
      {nullptr, nullptr, true, false, true, false}, {"1", nullptr, true, true, false, false},
      {"0", nullptr, true, false, true, false},     {nullptr, "1", false, false, true, true},
      {"1", "1", false, true, true, true},          {"1", "0", true, true, false, false},
  };
  for (const Case& c : cases) {
    set_env("ZELCOR_NO_FLASH", c.no_flash);
    set_env("ZELCOR_FORCE_FLASH", c.force_flash);
    bool encoder = c.encoder, decoder = c.decoder;
    zelcor::apply_flash_env(encoder, decoder);
    EXPECT_EQ(encoder, c.expected_encoder)
        << (c.no_flash ? c.no_flash : "-") << (c.force_flash ? c.force_flash : "-");
    EXPECT_EQ(decoder, c.expected_decoder)
        << (c.no_flash ? c.no_flash : "-") << (c.force_flash ? c.force_flash : "-");
  }
}

TEST_F(EnvSwitchesTest, DirectPointwiseConvolution) {
  struct Case {
    const char* backend;
    const char* direct;
    const char* no_direct;
    bool expected;
  };
  const Case cases[] = {
      {"CPU", nullptr, nullptr, true},    {"Vulkan0", nullptr, nullptr, false},
      {"Vulkan0", "1", nullptr, true},    {"Vulkan0", "1", "1", true},
      {"CPU", nullptr, "1", false},       {"MTL0", "0", nullptr, true},
      {"vulkan", nullptr, nullptr, true},
  };
  for (const Case& c : cases) {
    set_env("ZELCOR_CONV_DIRECT_PW", c.direct);
    set_env("ZELCOR_CONV_NO_DIRECT_PW", c.no_direct);
    EXPECT_EQ(zelcor::use_direct_pointwise_conv(c.backend), c.expected) << c.backend;
  }
}

TEST_F(EnvSwitchesTest, DirectDepthwiseConvolutionTakesTheArchitecturesDefault) {
  struct Case {
    const char* direct;
    const char* no_direct;
    bool fallback;
    bool expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, true, true}, {nullptr, nullptr, false, false}, {nullptr, "1", true, false},
      {"1", nullptr, false, true},    {"1", "1", false, true},          {"0", nullptr, false, false},
  };
  for (const Case& c : cases) {
    set_env("ZELCOR_CONV_DIRECT_DW", c.direct);
    set_env("ZELCOR_CONV_NO_DIRECT_DW", c.no_direct);
    EXPECT_EQ(zelcor::use_direct_depthwise_conv(c.fallback), c.expected)
        << (c.direct ? c.direct : "-") << " " << (c.no_direct ? c.no_direct : "-") << " " << c.fallback;
  }
}

TEST_F(EnvSwitchesTest, MetalBackendsByName) {
  const std::pair<const char*, bool> cases[] = {{"Metal", true},  {"metal0", true}, {"MTL0", false},
                                                {"METAL", false}, {"CPU", false},   {nullptr, false}};
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(zelcor::is_metal_backend(name), expected) << (name ? name : "(null)");
  }
}

}  // namespace
