/*
 * Checks the device layer on a machine where the CPU is the sole device. The upper functions
 * (deviceAlloc, deviceCopy and their kin) report failure by exception, while the hal functions
 * under test at the end return a status number, with 0 for success. Memory tests allocate through
 * a DevicePtr, pass a known pattern through it and read it back. Absent devices, null pointers and
 * unknown types make up the failing cases.
 */
#include "zu_core/zu_device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zu_core/zu_exception.h"
#include "support/zu_test_exception.h"

namespace {

using zutest::thrown;

const zu::DeviceContext kGpu{zu::DEVICE_GPU, 0};
const zu::DeviceContext kDsp{zu::DEVICE_DSP, 0};

TEST(Device, CountsAndListReportTheCpuAlone) {
  ASSERT_TRUE(zu::initDeviceLayer());
  EXPECT_EQ(zu::getDeviceCount(zu::DEVICE_CPU), 1u);
  EXPECT_EQ(zu::getDeviceCount(zu::DEVICE_GPU), 0u);
  EXPECT_EQ(zu::getDeviceCount(zu::DEVICE_DSP), 0u);
  // 7 is no device type: unlike the known but absent GPU and DSP, which count 0, it throws.
  const zu::Exception e = thrown([] { zu::getDeviceCount(static_cast<zu::DeviceType>(7)); });
  EXPECT_EQ(e.code(), uint32_t(zu::ZU_STATUS_SYSTEM_ERROR));
  EXPECT_STREQ(e.message(), "Unsupported device type");

  // Three entries are put in beforehand so that appending to the list instead of replacing it
  // would show as a size of 4.
  std::vector<zu::DeviceInfo> list(3);  // emptied first
  zu::getDeviceList(list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].flag);
  EXPECT_EQ(list[0].type, 0u);
  EXPECT_EQ(list[0].index, 0u);
  EXPECT_STREQ(list[0].name, "CPU");
}

TEST(Device, DeviceInfoNames) {
  const zu::Exception e = thrown([] { zu::DeviceInfo info(zu::kCpuContext, true, nullptr); });
  EXPECT_EQ(e.code(), uint32_t(zu::ZU_STATUS_ASSERTION));
  EXPECT_STREQ(e.message(), "Assertion failed: p_name != 0");

  // A name longer than the field is cut to 255 characters and still ends in a null, so it can be
  // read as a C string. Copying and assigning must keep the cut name whole.
  const std::string longName(300, 'n');
  zu::DeviceInfo info(kDsp, true, longName.c_str());
  EXPECT_EQ(std::string(info.name), longName.substr(0, 255));
  zu::DeviceInfo copy(info);
  zu::DeviceInfo assigned;
  EXPECT_FALSE(assigned.flag);
  EXPECT_STREQ(assigned.name, "");
  assigned = info;
  for (const zu::DeviceInfo* d : {&copy, &assigned}) {
    EXPECT_TRUE(d->flag);
    EXPECT_EQ(d->type, 2u);
    EXPECT_EQ(std::string(d->name), longName.substr(0, 255));
  }
}

TEST(Device, ContextConversions) {
  const zu::HalContext h = zu::DeviceContextToHalContext(zu::DeviceContext{zu::DEVICE_GPU, 3});
  EXPECT_EQ(h.type, 1u);
  EXPECT_EQ(h.index, 3u);
  EXPECT_EQ(h.variant, 0u);
  EXPECT_EQ(zu::HalContextToDeviceContext(h), (zu::DeviceContext{1, 3}));
  // The known types are 0 to 2, so 3 is the first value past them. Both directions of the
  // conversion must refuse it.
  for (const uint32_t bad : {3u, 9u}) {
    const zu::Exception e =
        thrown([bad] { zu::DeviceContextToHalContext(zu::DeviceContext{bad, 0}); });
    EXPECT_EQ(e.code(), uint32_t(zu::ZU_STATUS_ASSERTION));
    EXPECT_STREQ(e.message(), "Assertion failed: 0");
    EXPECT_STREQ(thrown([bad] { zu::HalContextToDeviceContext(zu::HalContext{bad, 0, 0}); })
                     .message(),
                 "Assertion failed: 0");
  }
}

TEST(Device, CpuAllocationIsAlignedAndOtherDevicesRefuse) {
  zu::DevicePtr p;
  zu::deviceAlloc(p, zu::kCpuContext, 100);
  ASSERT_FALSE(p.isNull());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p.aligned()) % 64, 0u);
  // For CPU memory the raw address and the aligned one are the same.
  EXPECT_EQ(p.address(), p.aligned());
  EXPECT_EQ(p.useCount(), 1);
  EXPECT_EQ(p.context(), zu::kCpuContext);
  // Touches the whole request, so a block that came out too small can show up under a memory
  // checker.
  std::memset(p.aligned(), 0x5A, 100);  // all 100 bytes are ours
  EXPECT_EQ(zu::getDeviceAlignment(zu::kCpuContext), 64u);

  struct Refused { zu::DeviceContext context; const char* why; };
  for (const Refused r : {Refused{kGpu, "no GPU"}, Refused{kDsp, "no DSP"},
                          Refused{zu::DeviceContext{0, 1}, "one CPU only"}}) {
    zu::DevicePtr q;
    const zu::Exception e = thrown([&] { zu::deviceAlloc(q, r.context, 16); });
    EXPECT_EQ(e.code(), uint32_t(zu::ZU_STATUS_SYSTEM_ERROR)) << r.why;
    EXPECT_STREQ(e.message(), "Allocation error") << r.why;
    // A refused allocation must leave the pointer null, not pointing at something that was never
    // allocated.
    EXPECT_TRUE(q.isNull()) << r.why;
    EXPECT_STREQ(thrown([&] { zu::getDeviceAlignment(r.context); }).message(),
                 "Device get alignment error")
        << r.why;
  }
}

TEST(Device, CopiesAndZeroing) {
  zu::DevicePtr a, b;
  zu::deviceAlloc(a, zu::kCpuContext, 32);
  zu::deviceAlloc(b, zu::kCpuContext, 32);
  unsigned char src[32], dst[32];
  // The values run from 1 to 218 without wrapping and none is 0, so a zeroed byte cannot be
  // mistaken for a copied one.
  for (int i = 0; i < 32; ++i) src[i] = static_cast<unsigned char>(i * 7 + 1);

  // The pattern goes from src to a, on to b, then back to dst, which covers both the raw-pointer
  // form of deviceCopy and the DevicePtr form. dst is zeroed before the last copy, so one that
  // does nothing fails the comparison.
  zu::deviceCopy(zu::kCpuContext, a.aligned(), zu::kCpuContext, src, 32);
  zu::deviceCopy(b, a, 32);
  std::memset(dst, 0, sizeof dst);
  zu::deviceCopy(zu::kCpuContext, dst, zu::kCpuContext, b.aligned(), 32);
  EXPECT_EQ(std::memcmp(dst, src, 32), 0);

  // Zeroing 20 of the 32 bytes leaves a tail: bytes 20 to 31 must keep the pattern.
  zu::deviceSetZero(b, 20);
  const unsigned char* pb = static_cast<const unsigned char*>(b.aligned());
  for (int i = 0; i < 32; ++i) EXPECT_EQ(pb[i], i < 20 ? 0 : src[i]) << i;

  struct Bad { zu::DeviceContext to, from; void* toPtr; const void* fromPtr; const char* why; };
  const Bad bad[] = {
      {kGpu, zu::kCpuContext, dst, src, "to a GPU"},
      {zu::kCpuContext, kDsp, dst, src, "from a DSP"},
      {kGpu, kDsp, dst, src, "between two absent devices"},
      {zu::kCpuContext, zu::kCpuContext, nullptr, src, "null destination"},
      {zu::kCpuContext, zu::kCpuContext, dst, nullptr, "null source"},
  };
  for (const Bad& c : bad) {
    const zu::Exception e =
        thrown([&] { zu::deviceCopy(c.to, c.toPtr, c.from, c.fromPtr, 8); });
    EXPECT_EQ(e.code(), uint32_t(zu::ZU_STATUS_SYSTEM_ERROR)) << c.why;
    EXPECT_STREQ(e.message(), "Device copy error") << c.why;
  }
  // A null DevicePtr is refused with the same message as a null raw pointer.
  const zu::DevicePtr none;
  EXPECT_STREQ(thrown([&] { zu::deviceCopy(none, a, 8); }).message(), "Device copy error");
  EXPECT_STREQ(thrown([&] { zu::deviceSetZero(none, 8); }).message(), "Device set_zero error");
}

TEST(Device, HalStatuses) {
  // Called here as well so that this test does not depend on another one having run first.
  zu::initDeviceLayer();
  zu::HalPointer p{};
  // Its address fields point at p only to be non-null, so that the source is not refused for a
  // null address.
  const zu::HalPointer gpu{zu::DEVICE_GPU, 0, 0, &p, &p};
  struct Case { uint32_t got, expected; const char* why; };
  // The calls run while the table is being built, before the loop compares anything. The first row
  // holds a device count; the rest are statuses, where 2 stands for a refused argument and 4 for a
  // valid variant that has no function table.
  const Case cases[] = {
      {zu::halGetDeviceCount(3), 0, "unknown type has no devices"},
      {zu::halAlloc(1, 0, 0, &p, 8), 2, "GPU index 0 is not below its count 0"},
      {zu::halAlloc(3, 0, 0, &p, 8), 2, "type 3"},
      {zu::halAlloc(0, 0, 4, &p, 8), 2, "variant 4"},
      {zu::halAlloc(0, 0, 0, nullptr, 8), 2, "null out pointer"},
      {zu::halAlloc(0, 0, 1, &p, 8), 4, "no table for CPU variant 1"},
      {zu::halFree(nullptr), 2, "null pointer"},
      {zu::halCopy(&p, &gpu, 8), 2, "GPU source"},
      {zu::halSetZero(nullptr, 8), 2, "null pointer"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.why;

  // The CPU back end itself: alloc, getAlignment, free.
  ASSERT_EQ(zu::halAlloc(0, 0, 0, &p, 40), 0u);
  EXPECT_EQ(p.address, p.aligned);
  uint32_t alignment = 0;
  EXPECT_EQ(zu::halGetAlignment(&p, &alignment), 0u);
  EXPECT_EQ(alignment, 64u);
  // The pointer is valid here, so the status 2 comes from the null output argument alone.
  EXPECT_EQ(zu::halGetAlignment(&p, nullptr), 2u);
  EXPECT_EQ(zu::halFree(&p), 0u);
  // halFree clears the address in the caller's struct, so p no longer refers to the freed block.
  EXPECT_EQ(p.address, nullptr);
}

}  // namespace
