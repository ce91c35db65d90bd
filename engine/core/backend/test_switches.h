#pragma once

// Fault-injection and relabelling switches for tests, each read once per process and active
// when set to a non-empty value.
namespace zelcor {

// ZELCOR_TEST_TEARDOWN_THROW: every guarded free throws after freeing.
bool test_teardown_throw();

// ZELCOR_TEST_DEV_INIT_THROW: "*" matches every device, any other value the devices whose
// name contains it; a matched device's initialisation throws.
bool test_device_init_throws(const char* device_name);

// ZELCOR_TEST_METAL_NO_SIMDGROUP_MM: "*" or a name fragment, as above; a matched Metal device
// is treated as lacking simdgroup matrix multiply.
bool test_metal_lacks_simdgroup_mm(const char* device_name);

// ZELCOR_TEST_CPU_DEVICE_KIND: a device kind name ("metal", "vulkan", "accel", ...) that CPU
// devices are labelled with, so placement paths for other kinds run on a CPU-only machine;
// 0 when unset or not a kind name.
int test_cpu_device_kind();

}  // namespace zelcor
