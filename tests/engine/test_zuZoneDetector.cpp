// The zone skeleton: masks at the internal size, their integral images, and the collection
// semantics of a zone family (shown on the intrusion zones through the module's functions).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "iImage.h"
#include "zuAllData.h"
#include "zuImageAlloc.h"
#include "zuIntrusionDetector.h"
#include "zuZoneDetector.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

// Host pixels exactly as large as the record says (a read past them is caught).
struct HostMask {
  // The record only points into bytes, so the HostMask must outlive every copy of img. The step
  // includes the padding: 8 x 8 with 3 padding bytes gives step 11 and size 88. A 0 x 0 mask has
  // step 0 and size 0.
  HostMask(int w, int h, int channels = 1, int padding = 0)
      : bytes(static_cast<size_t>(w * channels + padding) * h, 0) {
    img.data = bytes.data();
    img.width = static_cast<uint32_t>(w);
    img.height = static_cast<uint32_t>(h);
    img.step = static_cast<uint32_t>(w * channels + padding);
    img.size = static_cast<uint32_t>(bytes.size());
  }
  // Rows are found by the step, not the width. x is not scaled by the channel count, so this
  // addresses pixels of one-channel masks only.
  void set(int x, int y, uint8_t v) { bytes[static_cast<size_t>(y) * img.step + x] = v; }
  std::vector<uint8_t> bytes;
  iImage img{};
};

// A header over the image's own memory, without a copy: it must not be used after the image is
// released. The type has to match the stored elements, CV_8U for a mask and CV_32S for an
// integral.
cv::Mat matOf(const ZuImage* im, int type) {
  return cv::Mat(im->height, im->width, type, im->imageData, static_cast<size_t>(im->widthStep));
}

}  // namespace

TEST(ZoneMask, SameSizeIsCopiedAndOtherSizesResizeByNearestNeighbour) {
  struct Case {
    int hostW, hostH;
    const char* why;
  };
  const int W = 24, H = 16;
  for (const Case& c : {Case{24, 16, "the internal size"}, Case{6, 4, "a quarter each way"},
                        Case{48, 40, "larger than the internal size"},
                        Case{7, 5, "sides that do not divide"}}) {
    SCOPED_TRACE(c.why);
    HostMask host(c.hostW, c.hostH);
    // src shares the host's buffer, so filling and scaling it in place below also writes the mask
    // that is handed to the build.
    cv::Mat src(c.hostH, c.hostW, CV_8U, host.bytes.data(), host.img.step);
    cv::RNG rng(7);
    rng.fill(src, cv::RNG::UNIFORM, 0, 2);  // 0 or 1: any non-zero value is inside
    src *= 200;
    zuZoneMask zone{};
    ASSERT_EQ(zuZoneMask_Build(&host.img, W, H, &zone), 1);
    cv::Mat expected;
    if (c.hostW == W && c.hostH == H)
      expected = src;
    else
      cv::resize(src, expected, cv::Size(W, H), 0, 0, cv::INTER_NEAREST);
    // The comparison is of values, not just inside against outside: a working mask keeps the
    // host's 200 and is not normalised to 255.
    EXPECT_EQ(cv::countNonZero(matOf(zone.mask, CV_8U) != expected), 0);
    // Integral image: OpenCV's integral of the inside indicator.
    cv::Mat inside = (expected != 0) / 255, integral;
    // Dividing the 0 or 255 comparison result by 255 makes every inside pixel count 1. The
    // integral has an extra leading row and column of zeros, 25 x 17 for 24 x 16.
    cv::integral(inside, integral, CV_32S);
    EXPECT_EQ(cv::countNonZero(matOf(zone.integral, CV_32S) != integral), 0);
    EXPECT_EQ(zone.area, cv::countNonZero(expected));
    std::vector<cv::Point> points;
    cv::findNonZero(expected, points);
    const cv::Rect box = cv::boundingRect(points);
    // x1 and y1 are exclusive, one past the last inside column and row, so the plain differences
    // are the width and height of the box.
    EXPECT_EQ(cv::Rect(zone.x0, zone.y0, zone.x1 - zone.x0, zone.y1 - zone.y0), box);
    // Rectangle counts, four reads, against a direct count.
    for (const cv::Rect r : {cv::Rect(0, 0, W, H), cv::Rect(3, 2, 5, 7), cv::Rect(20, 10, 10, 10)}) {
      // Only the reference count needs this clipping. The last rectangle runs to (30, 20) and is
      // handed over as it is, so the function itself must cut it to the 4 x 6 pixels that lie in
      // the mask.
      const cv::Rect clipped = r & cv::Rect(0, 0, W, H);
      EXPECT_EQ(zuZoneMask_CountRect(&zone, r.x, r.y, r.x + r.width, r.y + r.height),
                cv::countNonZero(expected(clipped)));
    }
    EXPECT_EQ(zuZoneMask_CountRect(&zone, 5, 5, 5, 9), 0);  // empty range
    zuZoneMask_Release(&zone);
    EXPECT_EQ(zone.mask, nullptr);
  }
}

TEST(ZoneMask, MalformedAndMultiChannelMasksAreRefused) {
  // HostMask records no channel count, so only the step tells these masks apart: 24 bytes for 8
  // pixels here against 11 for the padded one.
  HostMask three(8, 8, 3);
  HostMask padded(8, 8, 1, 3);  // one channel with a padded row step
  HostMask bad(8, 8);
  bad.img.size -= 1;  // size is not step x height
  HostMask empty(0, 0);
  struct Case {
    const iImage* mask;
    int expected;
    const char* why;
  } cases[] = {
      {&three.img, -1, "three channels"},
      {&padded.img, 1, "one channel with row padding"},
      {&bad.img, -1, "size not step x height"},
      {&empty.img, 1, "no pixels: an empty zone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    zuZoneMask zone{};
    EXPECT_EQ(zuZoneMask_Build(c.mask, 16, 12, &zone), c.expected);
    if (c.expected == 1) {
      EXPECT_EQ(zone.area, 0);
    } else {
      // A refused build leaves no half-made images behind, and the release below must accept a
      // zone that holds none.
      EXPECT_EQ(zone.mask, nullptr);
      EXPECT_EQ(zone.integral, nullptr);
    }
    zuZoneMask_Release(&zone);
  }
  zuZoneMask zone{};
  // A null argument has its own code, -2. The next call passes a good mask with an internal width
  // of 0 and gets -1, the code for unusable values.
  EXPECT_EQ(zuZoneMask_Build(nullptr, 16, 12, &zone), -2);
  EXPECT_EQ(zuZoneMask_Build(&padded.img, 0, 12, &zone), -1);
}

// An intrusion module bound to an instance data block of W x H.
class ZoneCollection : public ::testing::Test {
 protected:
  // Both sides are whole multiples of the 4 x 4 and 8 x 6 host masks used below, so a host pixel
  // grows to exactly 8 x 6 or 4 x 4 working pixels and areas can be worked out by hand.
  static constexpr int W = 32, H = 24;
  // The sizes are written before the module is bound to the data block. The module keeps using
  // that block afterwards: a test that changes internalWidth later affects the next set without a
  // new SetVideoFormat.
  void SetUp() override {
    ASSERT_EQ(zuAllData_Create(&data), 1);
    data->commonData->internalWidth = W;
    data->commonData->internalHeight = H;
    data->inputData->createValueImageWidth = 16;
    data->inputData->createValueImageHeight = 12;
    ASSERT_EQ(zuIntrusionDetector_Create(&module), 1);
    ASSERT_EQ(zuIntrusionDetector_SetDefaults(data->inputData), 1);
    ASSERT_EQ(zuIntrusionDetector_SetVideoFormat(module, data), 1);
  }
  // The module goes first because it is still bound to the data block.
  void TearDown() override {
    EXPECT_EQ(zuIntrusionDetector_Release(&module), 1);
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(zuAllData_Release(&data), 1);
  }
  // Passes one zone through the module's setter and hands back its code. The mask record is copied
  // shallowly, so the setter reads the caller's pixels.
  int set(int key, const iImage& mask, int enable = 1) {
    iIntrusionDetector zone{};
    zone.m_i_enable = enable;
    zone.m_u_intrusionMask = mask;
    return zuIntrusionDetector_CollectionProperty_SetElement(module, 1201, key, &zone);
  }
  // Returns the keys in stored order. 64 places are enough because a module takes at most 32
  // zones. The check is an EXPECT because ASSERT macros need a function that returns void.
  std::vector<int> keys() {
    int k[64], n = 0;
    EXPECT_EQ(zuIntrusionDetector_CollectionProperty_GetKeys(module, 1201, k, 64, &n), 1);
    return std::vector<int>(k, k + n);
  }
  // Looks up the working zone, which is kept apart from the stored record: after a format change a
  // key can still be listed while this returns null.
  const zuIntrusionZoneState* state(int key) {
    return static_cast<const zuIntrusionZoneState*>(
        zuZoneStates_Find(&module->zones, static_cast<uint32_t>(key)));
  }
  zuAllData* data = nullptr;
  zuIntrusionDetector* module = nullptr;
};

TEST_F(ZoneCollection, MasksOfEveryShape) {
  HostMask same(W, H), small(8, 6), three(8, 6, 3), padded(8, 6, 1, 5);
  same.set(3, 4, 255);
  small.set(0, 0, 1);
  // The last pixel lies at byte 5 x 13 + 7 = 72. Reading rows 8 bytes apart would look at byte 47,
  // which is zero, and the area would come out as 0.
  padded.set(7, 5, 9);
  struct Case {
    const iImage* mask;
    int expected;
    int area;  // of the working zone
    const char* why;
  } cases[] = {
      {&same.img, 1, 1, "the internal size: pixel for pixel"},
      {&small.img, 1, 16, "8 x 6 to 32 x 24: each pixel becomes a 4 x 4 block"},
      {&padded.img, 1, 16, "a padded row step"},
      {&three.img, -1, -1, "three channels: refused, nothing stored"},
  };
  int key = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(set(key, *c.mask), c.expected);
    if (c.expected == 1) {
      ASSERT_NE(state(key), nullptr);
      EXPECT_EQ(state(key)->zone.area, c.area);
      EXPECT_EQ(state(key)->zone.mask->width, W);
    } else {
      EXPECT_EQ(state(key), nullptr);
      int size = -1;
      ASSERT_EQ(zuIntrusionDetector_CollectionProperty_GetSize(module, 1201, &size), 1);
      // Keys count up from 0 and the refused case comes last, so the size equals its key, 3, only
      // if the three earlier zones were stored and this one was not.
      EXPECT_EQ(size, key);
    }
    ++key;
  }
}

TEST_F(ZoneCollection, ReplacementKeepsKeyOrderAndRestartsTheZone) {
  HostMask a(4, 4), b(4, 4);
  a.set(0, 0, 255);
  b.set(1, 1, 255);
  b.set(2, 2, 255);
  // Keys are added out of numeric order, so a collection that sorted them, or moved a replaced key
  // to the end, would fail the order check.
  ASSERT_EQ(set(7, a.img), 1);
  ASSERT_EQ(set(3, a.img), 1);
  ASSERT_EQ(set(9, a.img), 1);
  // Writes run-time state by hand, an alarm and one object inside, so that the resets checked
  // after the replacement have something to clear.
  auto* z = const_cast<zuIntrusionZoneState*>(state(3));
  z->alarmState = 2;
  zuDynArray_AppendInt(z->inside, 42);
  ASSERT_EQ(set(3, b.img, 0), 1);  // replaced in place
  EXPECT_EQ(keys(), (std::vector<int>{7, 3, 9}));
  EXPECT_EQ(state(3)->alarmState, 0);
  EXPECT_EQ(state(3)->enable, 0);
  int n = -1;
  zuDynArray_GetCount(state(3)->inside, &n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(state(3)->zone.area, 2 * 8 * 6);  // two host pixels of 8 x 6 each
  // The stored record is the new one.
  void* v = nullptr;
  // The value comes with its own mask buffer, sized by the createValueImage fields from SetUp, and
  // must be given back through ReleasePropertyValue with the same id.
  ASSERT_EQ(zuIntrusionDetector_CreatePropertyValue(module, 1201, &v), 1);
  auto* out = static_cast<iIntrusionDetector*>(v);
  EXPECT_EQ(out->m_u_intrusionMask.width, 16u);
  EXPECT_EQ(out->m_u_intrusionMask.height, 12u);
  ASSERT_EQ(zuIntrusionDetector_CollectionProperty_GetElement(module, 1201, 3, v), 1);
  EXPECT_EQ(out->m_i_enable, 0);
  // Host pixel (1, 1) covers columns 4 to 7 and rows 3 to 5 at 16 x 12, so (4, 4) is inside. Pixel
  // 0 was set only in the old mask, so a zero there shows that the record was replaced.
  EXPECT_EQ(out->m_u_intrusionMask.data[4 * 16 + 4], 255);  // resized into the caller's 16 x 12
  EXPECT_EQ(out->m_u_intrusionMask.data[0], 0);
  EXPECT_EQ(zuIntrusionDetector_ReleasePropertyValue(1201, &v), 1);
  EXPECT_EQ(v, nullptr);
}

TEST_F(ZoneCollection, DeleteClearAndGetEdges) {
  HostMask a(4, 4);
  a.set(1, 1, 255);
  ASSERT_EQ(set(1, a.img), 1);
  ASSERT_EQ(set(2, a.img), 1);
  // Deleting a key that is not there counts as success and changes nothing.
  EXPECT_EQ(zuIntrusionDetector_CollectionProperty_DeleteKey(module, 1201, 77), 1);  // absent
  EXPECT_EQ(keys(), (std::vector<int>{1, 2}));
  EXPECT_EQ(zuIntrusionDetector_CollectionProperty_DeleteKey(module, 1201, 1), 1);
  EXPECT_EQ(state(1), nullptr);
  EXPECT_EQ(keys(), (std::vector<int>{2}));

  // A get into a record whose mask has no buffer learns the stored geometry, no pixels.
  iIntrusionDetector bare{};
  ASSERT_EQ(zuIntrusionDetector_CollectionProperty_GetElement(module, 1201, 2, &bare), 1);
  EXPECT_EQ(bare.m_u_intrusionMask.data, nullptr);
  EXPECT_EQ(bare.m_u_intrusionMask.width, 4u);
  EXPECT_EQ(bare.m_u_intrusionMask.height, 4u);
  EXPECT_EQ(bare.m_u_intrusionMask.size, 16u);
  // A caller mask of three channels is refused.
  HostMask three(4, 4, 3);
  iIntrusionDetector wide{};
  wide.m_u_intrusionMask = three.img;
  EXPECT_EQ(zuIntrusionDetector_CollectionProperty_GetElement(module, 1201, 2, &wide), -1);
  EXPECT_EQ(zuIntrusionDetector_CollectionProperty_GetElement(module, 1201, 5, &bare), -1);  // absent

  // Clearing the keys removes records and working zones together, unlike
  // zuIntrusionDetector_Clear, which keeps the records.
  EXPECT_EQ(zuIntrusionDetector_CollectionProperty_ClearKeys(module, 1201), 1);
  EXPECT_TRUE(keys().empty());
  EXPECT_EQ(zuZoneStates_Count(&module->zones), 0);
  // The result id is read only and other ids belong elsewhere.
  EXPECT_EQ(zuIntrusionDetector_CollectionProperty_SetElement(module, 1202, 1, &bare), -6);
  // The earlier get left bare describing 16 bytes without pixels, a mask that the setter refuses
  // with -1. The -6 therefore shows that the id is judged before the record.
  EXPECT_EQ(zuIntrusionDetector_CollectionProperty_SetElement(module, 1310, 1, &bare), -6);
  EXPECT_EQ(zuIntrusionDetector_CollectionProperty_SetElement(module, 1201, 1, nullptr), -2);
}

TEST_F(ZoneCollection, FailedBuildLeavesRecordAndZoneAsTheyWere) {
  HostMask a(4, 4);
  a.set(0, 0, 255);
  ASSERT_EQ(set(5, a.img), 1);
  const zuIntrusionZoneState* before = state(5);
  ASSERT_NE(before, nullptr);
  // Kept to compare the address later: the same image must still be there, not an equal one built
  // again.
  const ZuImage* mask = before->zone.mask;
  // An internal size that no mask can take: the build fails after the record was copied.
  data->commonData->internalWidth = 0;
  HostMask b(4, 4);
  b.set(3, 3, 255);
  // The replacement differs from the stored zone in both enable and pixels, so any part of it that
  // survived the failure shows up below. Key 6 covers the same failure for a key that did not
  // exist.
  EXPECT_EQ(set(5, b.img, 0), -1);
  EXPECT_EQ(set(6, b.img), -1);
  data->commonData->internalWidth = W;
  EXPECT_EQ(keys(), (std::vector<int>{5}));
  EXPECT_EQ(state(5)->zone.mask, mask);
  EXPECT_EQ(state(6), nullptr);
  iIntrusionDetector bare{};
  HostMask out(4, 4);
  // The caller's buffer has the stored 4 x 4 geometry, so pixels come back one for one: byte 0 is
  // set only in a, byte 15 only in b.
  bare.m_u_intrusionMask = out.img;
  ASSERT_EQ(zuIntrusionDetector_CollectionProperty_GetElement(module, 1201, 5, &bare), 1);
  EXPECT_EQ(bare.m_i_enable, 1);
  EXPECT_EQ(out.bytes[0], 255);
  EXPECT_EQ(out.bytes[15], 0);
}

TEST_F(ZoneCollection, AtMostThirtyTwoWorkingZones) {
  HostMask a(4, 4);
  a.set(0, 0, 255);
  for (int key = 0; key < 32; ++key) ASSERT_EQ(set(100 + key, a.img), 1) << key;
  // A full module answers 0, distinct from the -1 for a bad record. Only new keys are limited, and
  // deleting one frees its place.
  EXPECT_EQ(set(999, a.img), 0);  // refused: not stored
  EXPECT_EQ(keys().size(), 32u);
  EXPECT_EQ(state(999), nullptr);
  EXPECT_EQ(set(105, a.img, 0), 1);  // an existing key is rebuilt
  EXPECT_EQ(state(105)->enable, 0);
  ASSERT_EQ(zuIntrusionDetector_CollectionProperty_DeleteKey(module, 1201, 100), 1);
  EXPECT_EQ(set(999, a.img), 1);
  EXPECT_EQ(keys().back(), 999);
}

TEST_F(ZoneCollection, NewFormatDropsWorkingZonesAndKeepsRecords) {
  HostMask a(4, 4);
  a.set(0, 0, 255);
  ASSERT_EQ(set(1, a.img), 1);
  data->commonData->internalWidth = 64;
  data->commonData->internalHeight = 48;
  // Working zones are tied to the internal size, so binding a new format drops them, while the
  // records at host size stay valid.
  ASSERT_EQ(zuIntrusionDetector_SetVideoFormat(module, data), 1);
  EXPECT_EQ(state(1), nullptr);
  EXPECT_EQ(keys(), (std::vector<int>{1}));
  // The engine sets the stored zone again: the working zone takes the new size.
  ASSERT_EQ(set(1, a.img), 1);
  EXPECT_EQ(state(1)->zone.mask->width, 64);
  // 64 / 4 by 48 / 4: the one host pixel now covers 16 x 12.
  EXPECT_EQ(state(1)->zone.area, 16 * 12);
  ASSERT_EQ(zuIntrusionDetector_Clear(module), 1);
  EXPECT_EQ(state(1), nullptr);
  EXPECT_EQ(keys(), (std::vector<int>{1}));
}

TEST_F(ZoneCollection, HostileRecordsStoreNothing) {
  HostMask good(4, 4);
  good.set(1, 1, 255);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    iImage mask;
    float directionX;
    int expected;
    const char* why;
  } cases[] = {
      {{good.bytes.data(), 15, 4, 4, 4}, 0.0f, -1, "size is not step x height"},
      {{nullptr, 16, 4, 4, 4}, 0.0f, -1, "a size without pixels"},
      {{good.bytes.data(), 16, 4, 4, 2}, 0.0f, -1, "a step shorter than the row"},
      {{good.bytes.data(), 16, 0xFFFFFFFFu, 4, 4}, 0.0f, -1, "a huge width"},
      {{good.bytes.data(), 16, 4, 0xFFFFFFFFu, 0}, 0.0f, -1, "a huge height"},
      {{good.bytes.data(), 16, 2, 4, 4}, 0.0f, -1, "a step of two channels"},
      {good.img, nan, -1, "a NaN direction"},
      {good.img, 3.0e38f, 1, "a huge direction is held to the int range"},
  };
  // All cases use key 4, and the accepted one must stay last: the empty collection expected after
  // each refusal depends on nothing having been stored before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    iIntrusionDetector zone{};
    zone.m_i_enable = 1;
    zone.m_i_enableDirection = 1;
    zone.m_f_directionX = c.directionX;
    zone.m_u_intrusionMask = c.mask;
    EXPECT_EQ(zuIntrusionDetector_CollectionProperty_SetElement(module, 1201, 4, &zone), c.expected);
    EXPECT_EQ(keys().size(), c.expected == 1 ? 1u : 0u);
    EXPECT_EQ(state(4) != nullptr, c.expected == 1);
  }
  void* p = nullptr;
  ASSERT_EQ(zuCollection_GetElementPtr(state(4)->direction.zones, 0, &p), 1);
  // 3.0e38 does not fit an int, and converting it directly is undefined in C++, so the value has
  // to be limited before the cast.
  EXPECT_EQ(static_cast<const iWrongDirectionDetector*>(p)->m_i_directionX, INT32_MAX);
  // &p is no zone record. It only serves as a non-null pointer, since the call is expected to stop
  // at the null module.
  EXPECT_EQ(zuIntrusionDetector_CollectionProperty_SetElement(nullptr, 1201, 4, &p), -2);
  EXPECT_EQ(zuIntrusionDetector_CollectionProperty_GetElement(module, 1201, 4, nullptr), -2);
  int count = 0;
  EXPECT_EQ(zuIntrusionDetector_CollectionProperty_GetKeys(module, 1201, nullptr, 4, &count), -2);
  int k[2];
  EXPECT_EQ(zuIntrusionDetector_CollectionProperty_GetKeys(module, 1201, k, -1, &count), -1);
}
