#include <gtest/gtest.h>

#include <cstring>

#include "core/api/device_kind.h"
#include "zelcor.h"

namespace {

TEST(DeviceApiTest, TheCpuDeviceIsListedAndDescribed) {
  EXPECT_EQ(zelcor_init_backends_default(), ZELCOR_OK);
  const size_t count = zelcor_device_count();
  ASSERT_GE(count, 1u);
  EXPECT_EQ(zelcor_device_get(-1), nullptr);
  EXPECT_EQ(zelcor_device_get(static_cast<int>(count)), nullptr);

  bool found_cpu = false;
  for (size_t i = 0; i < count; ++i) {
    zelcor_device* device = zelcor_device_get(static_cast<int>(i));
    ASSERT_NE(device, nullptr);
    zelcor_device_info info;
    zelcor_device_info_init(&info);
    ASSERT_EQ(zelcor_device_get_info(device, &info), ZELCOR_OK);
    ASSERT_NE(info.name, nullptr);
    ASSERT_NE(info.description, nullptr);
    ASSERT_NE(info.device_id, nullptr);
    EXPECT_GT(std::strlen(info.name), 0u);
    EXPECT_LT(info.type, 4);
    if (info.type == 0) {
      found_cpu = true;
      EXPECT_STREQ(info.kind_name, "cpu");
    }
  }
  EXPECT_TRUE(found_cpu);
}

TEST(DeviceApiTest, InfoRefusesBadArguments) {
  zelcor_device* device = zelcor_device_get(0);
  ASSERT_NE(device, nullptr);
  zelcor_device_info info;
  zelcor_device_info_init(&info);
  EXPECT_EQ(zelcor_device_get_info(device, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(zelcor_device_get_info(nullptr, &info), ZELCOR_ERR_INVALID_ARGUMENT);
  int not_a_device = 0;
  EXPECT_EQ(zelcor_device_get_info(reinterpret_cast<zelcor_device*>(&not_a_device), &info),
            ZELCOR_ERR_INVALID_ARGUMENT);
  info.struct_size = 31;
  EXPECT_EQ(zelcor_device_get_info(device, &info), ZELCOR_ERR_STRUCT_SIZE);

  // A 32-byte caller receives name, description and kind; the memory fields stay untouched.
  unsigned char buffer[sizeof(zelcor_device_info)];
  std::memset(buffer, 0xEE, sizeof buffer);
  auto* short_info = reinterpret_cast<zelcor_device_info*>(buffer);
  short_info->struct_size = 32;
  ASSERT_EQ(zelcor_device_get_info(device, short_info), ZELCOR_OK);
  EXPECT_NE(short_info->kind_name, nullptr);
  for (size_t i = 32; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xEE);
}

TEST(DeviceApiTest, DeviceKindNames) {
  const std::pair<int, const char*> cases[] = {{0, "unknown"}, {1, "cpu"},  {2, "metal"}, {3, "vulkan"},
                                               {4, "cuda"},    {5, "rocm"}, {6, "sycl"},  {7, "accel"},
                                               {8, "gpu"},     {9, "unknown"}, {-1, "unknown"}};
  for (const auto& [kind, name] : cases) EXPECT_STREQ(zelcor::device_kind_name(kind), name) << kind;
  EXPECT_EQ(zelcor::device_kind(nullptr), ZELCOR_DEVICE_KIND_NONE);
}

}  // namespace
