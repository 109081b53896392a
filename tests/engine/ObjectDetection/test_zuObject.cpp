// The object record's services: the list's ids, appends and removals, painting objects from blobs
// into the object label image, detaching and relabelling, nested ids, the mass centroid, the
// presence change.
#include "ObjectDetection/zuObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <opencv2/core.hpp>
#include <vector>

#include "zuAllData.h"
#include "zuImageAlloc.h"

#include <opencv2/video/tracking.hpp>

namespace {

// Zeroing the record leaves members and kalman.filter null, so it owns nothing until a test
// assigns one of them.
zuObject makeObject(int id, ZuRect box) {
  zuObject o;
  std::memset(&o, 0, sizeof(o));
  o.id = id;
  o.blob.box = box;
  o.linkedId = -1;
  return o;
}

// An instance data block of W x H with an object label image and an empty object list.
class ObjectTest : public ::testing::Test {
 protected:
  static constexpr int W = 40, H = 30;
  void SetUp() override {
    ASSERT_EQ(zuAllData_Create(&data), 1);
    zuCommonData* c = data->commonData;
    c->internalWidth = W;
    c->internalHeight = H;
    // Object pixels hold id + 1, with 0 as background. The largest id the list hands out, 65534,
    // becomes 65535, the last value 16 bits can hold.
    ASSERT_EQ(zuImageAlloc_Create(&c->objectLabels, W, H, IPL_DEPTH_16U, 1), 1);
    ASSERT_EQ(zuObjectList_Create(&c->objectList), 1);
    // Blob pixels hold the blob index + 1, so this 8-bit image can label indices 0 to 254; higher
    // ones need a 16-bit image passed to zuObject_UpdateFromBlob.
    ASSERT_EQ(zuImageAlloc_Create(&c->blobLabels, W, H, IPL_DEPTH_8U, 1), 1);
    // The instance data may already come with a blob list, and creating another over it would lose
    // the first.
    if (c->blobList == nullptr) {
      ASSERT_EQ(zuDynArray_Create(&c->blobList, static_cast<int>(sizeof(zuBlob)), 1, 2), 1);
    }
  }
  // The Mat is a view on the image's own memory, so writing to it changes what the module reads.
  // It takes widthStep as its stride because rows may be padded, and it must not be used after the
  // image is released.
  cv::Mat blobLabels() {
    const ZuImage* l = data->commonData->blobLabels;
    return cv::Mat(l->height, l->width, CV_8U, l->imageData, static_cast<size_t>(l->widthStep));
  }
  zuObjectList* list() { return data->commonData->objectList; }
  // EXPECT is used because ASSERT cannot return from a function with a result. The pointer leads
  // into the list itself: after a removal the same slot may hold another object.
  zuObject* at(int i) {
    zuObject* o = nullptr;
    EXPECT_EQ(zuObjectList_GetAt(list(), i, &o), 1);
    return o;
  }
  // A new object as the tracker makes one: appended with an id, initialised, not yet measured.
  zuObject* fresh(int* index) {
    EXPECT_EQ(zuObjectList_AddNew(list(), nullptr, index, nullptr), 1);
    zuObject* o = at(*index);
    // Passing the object's own id keeps the one AddNew has just given it, while the instance data
    // supplies the engine time.
    zuObject_Init(o, o->id, data, nullptr);
    // The first successful zuObject_UpdateFromBlob clears this bit again; a second blob then
    // extends the measurement instead of replacing it.
    o->flags |= kZuObjectNotMeasured;
    return o;
  }
  void TearDown() override { EXPECT_EQ(zuAllData_Release(&data), 1); }
  cv::Mat labels() {
    const ZuImage* l = data->commonData->objectLabels;
    return cv::Mat(l->height, l->width, CV_16U, l->imageData, static_cast<size_t>(l->widthStep));
  }
  // A failing ASSERT leaves just this helper, not the test that called it.
  void add(const zuObject& o) { ASSERT_EQ(zuObjectList_Add(data->commonData->objectList, &o), 1); }
  zuAllData* data = nullptr;
};

TEST_F(ObjectTest, ContainsIdLooksIntoNestedObjects) {
  zuObject group = makeObject(7, {0, 0, 4, 4});
  ASSERT_EQ(zuObjectList_Create(&group.members), 1);
  for (int id : {11, 12}) {
    const zuObject member = makeObject(id, {0, 0, 2, 2});
    ASSERT_EQ(zuObjectList_Add(group.members, &member), 1);
  }
  const zuObject single = makeObject(3, {0, 0, 2, 2});
  const struct {
    const zuObject* object;
    // The answer is in found, not in the return value: the call returns 1 for an id that is absent
    // too, with found set to 0.
    int id, found;
  } cases[] = {{&group, 7, 1}, {&group, 12, 1}, {&group, 3, 0}, {&single, 3, 1}, {&single, 11, 0}};
  for (const auto& c : cases) {
    // Starting from -1 exposes a call that returns 1 without writing its answer.
    int found = -1;
    ASSERT_EQ(zuObject_ContainsId(c.object, c.id, &found), 1);
    EXPECT_EQ(found, c.found) << "id " << c.id;
  }
  int found = 0;
  EXPECT_EQ(zuObject_ContainsId(nullptr, 1, &found), -2);
  EXPECT_EQ(zuObject_ContainsId(&single, 1, nullptr), -2);
  // This group was not put into the fixture's list, so TearDown does not reach its members and the
  // test has to release them.
  zuObjectList_Release(&group.members);
}

TEST_F(ObjectTest, MassCentroidOfTheLabelledPixelsInsideTheBox) {
  cv::Mat l = labels();
  // The patch has 21 pixels, and the label 9 below takes away two of them, (6, 7) and (7, 7). The
  // x sum is 168 - 13 = 155 and the y sum 147 - 14 = 133, so over 19 pixels the centroid is (8,
  // 7), with 155 / 19 = 8.16 cut to 8.
  l(cv::Rect(5, 6, 7, 3)).setTo(5);    // object 4
  l.at<uint16_t>(20, 30) = 5;          // outside its box: not counted
  l(cv::Rect(6, 7, 2, 1)).setTo(9);    // another object inside the box
  const zuObject o = makeObject(4, {4, 4, 12, 8});
  // Reference: the integer mean of the coordinates of the label pixels inside the box.
  std::vector<cv::Point> points;
  cv::findNonZero(l(cv::Rect(4, 4, 12, 8)) == 5, points);
  ASSERT_FALSE(points.empty());
  int64_t sx = 0, sy = 0;
  for (const cv::Point& p : points) {
    // findNonZero ran on the cut-out, so its points count from the box corner; adding 4 brings
    // them back to image coordinates.
    sx += p.x + 4;
    sy += p.y + 4;
  }
  ZuPoint c{-1, -1};
  ASSERT_EQ(zuObject_GetMassCentroid(&o, data, &c), 1);
  EXPECT_EQ(c.x, sx / static_cast<int64_t>(points.size()));
  EXPECT_EQ(c.y, sy / static_cast<int64_t>(points.size()));
  // No pixel of its own: (0, 0).
  const zuObject empty = makeObject(20, {0, 0, 10, 10});
  // Label 21 is nowhere in the image. The point still holds the previous result, so the zeros show
  // that the call writes it even without pixels.
  ASSERT_EQ(zuObject_GetMassCentroid(&empty, data, &c), 1);
  EXPECT_EQ(c.x, 0);
  EXPECT_EQ(c.y, 0);
  EXPECT_EQ(zuObject_GetMassCentroid(&o, nullptr, &c), -2);
}


}  // namespace

namespace {

TEST_F(ObjectTest, IdsRunUpAndWrapPastLiveIds) {
  const zuObjectDateTime dt{};
  std::vector<int> ids;
  for (int k = 0; k < 3; ++k) {
    int index = -1;
    ASSERT_EQ(zuObjectList_AddNew(list(), nullptr, &index, &dt), 1);
    EXPECT_EQ(index, k);
    ids.push_back(at(index)->id);
  }
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2}));
  // The cases build on one another and must stay in this order. Ids 0, 1 and 2 are live at the
  // start, then 65534 and 3 join them; the third case frees 1 and takes it again, so the last one
  // finds 0 to 3 taken and gets 4.
  const struct {
    int nextId;
    int removeId;  // removed before the add, -1 none
    int expected;
    const char* why;
  } cases[] = {
      {65534, -1, 65534, "the last id"},
      {65535, -1, 3, "beyond the last: from 0, past the live 0, 1 and 2"},
      {65534, 1, 1, "65534 is live, then 0 is, then the freed 1"},
      {-7, -1, 4, "a damaged counter starts from 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.removeId >= 0) {
      ASSERT_EQ(zuObjectList_RemoveById(list(), c.removeId), 1);
    }
    // Setting the counter by hand reaches the wrap without adding tens of thousands of objects.
    list()->nextId = c.nextId;
    int index = -1;
    ASSERT_EQ(zuObjectList_AddNew(list(), nullptr, &index, &dt), 1);
    EXPECT_EQ(at(index)->id, c.expected);
    // The counter is left one past the id just given, or at 0 after 65534, whatever damaged value
    // it held before.
    EXPECT_EQ(list()->nextId, c.expected == 65534 ? 0 : c.expected + 1);
  }
  int index = 0;
  // A missing output pointer gives -2 and a missing list -4. An id or index that is not there is
  // no error but a plain 0, negative indices included.
  EXPECT_EQ(zuObjectList_AddNew(list(), nullptr, nullptr, &dt), -2);
  EXPECT_EQ(zuObjectList_AddNew(nullptr, nullptr, &index, &dt), -4);
  EXPECT_EQ(zuObjectList_RemoveById(list(), 999), 0);
  EXPECT_EQ(zuObjectList_RemoveAt(list(), 99), 0);
  EXPECT_EQ(zuObjectList_RemoveAt(list(), -1), 0);
  EXPECT_EQ(zuObjectList_FindIndexById(list(), 999, &index), 0);
}

TEST_F(ObjectTest, TheListRefusesObjectsBeyondItsMaximum) {
  int index = 0;
  for (int k = 0; k < kZuObjectListMax; ++k)
    ASSERT_EQ(zuObjectList_AddNew(list(), nullptr, &index, nullptr), 1) << k;
  // A full list answers 0, for a new object, a bare append and a finished record alike. The index
  // check further down shows that a refused call leaves the caller's index alone.
  EXPECT_EQ(zuObjectList_AddNew(list(), nullptr, &index, nullptr), 0);
  EXPECT_EQ(zuObjectList_Append(list(), nullptr, &index, nullptr), 0);
  const zuObject o = makeObject(5000, {0, 0, 1, 1});
  EXPECT_EQ(zuObjectList_Add(list(), &o), 0);
  int count = 0;
  ASSERT_EQ(zuObjectList_GetCount(list(), &count), 1);
  EXPECT_EQ(count, kZuObjectListMax);
  EXPECT_EQ(index, kZuObjectListMax - 1);
  // Removing one makes room again.
  ASSERT_EQ(zuObjectList_RemoveAt(list(), 0), 1);
  EXPECT_EQ(zuObjectList_AddNew(list(), nullptr, &index, nullptr), 1);
  EXPECT_EQ(at(index)->id, kZuObjectListMax) << "ids run on past the freed one";
}

TEST_F(ObjectTest, AppendWithAndWithoutATemplate) {
  const zuObjectDateTime dt{2026, 12, 27, 18, 45, 5, 1798483505};
  int index = -1;
  ASSERT_EQ(zuObjectList_Append(list(), nullptr, &index, &dt), 1);
  const zuObject* o = at(index);
  // Append leaves the id at -1, where AddNew assigns one. The creation time stays 0 because no
  // instance data is passed that could supply the engine time.
  EXPECT_EQ(o->id, -1);
  EXPECT_EQ(o->creationTime, 0u);
  EXPECT_EQ(o->flags, 1u);
  EXPECT_EQ(o->prevFlags, 1u);
  EXPECT_EQ(o->entryDateTime.m_i_year, 2026);
  EXPECT_EQ(o->entryDateTime.m_i_second, 5);
  EXPECT_EQ(o->entryTimeT, 1798483505);
  EXPECT_EQ(o->refWidth, 2147483647);
  EXPECT_EQ(o->corrRow, -1);
  EXPECT_EQ(o->primaryColorBin, -1);
  EXPECT_EQ(o->objClass, 1);
  EXPECT_EQ(o->vehicleSpeedState, 2);
  EXPECT_EQ(o->validationScores[1], 100);
  EXPECT_EQ(o->countWeight, 1);
  EXPECT_EQ(o->kalman.filter, nullptr);
  EXPECT_EQ(o->members, nullptr);
  // A template is copied byte for byte, and the index is optional.
  zuObject templ;
  // A byte pattern no default would produce shows that the template arrives untouched, and that
  // the date and time passed along are not written over it.
  std::memset(&templ, 0x5A, sizeof(templ));
  // The list releases what its records own, so pattern bytes left in these two pointers would be
  // taken for real objects at TearDown.
  templ.members = nullptr;
  templ.kalman.filter = nullptr;
  ASSERT_EQ(zuObjectList_Append(list(), &templ, nullptr, &dt), 1);
  EXPECT_EQ(std::memcmp(at(1), &templ, sizeof(templ)), 0);
  EXPECT_EQ(zuObjectList_Append(nullptr, nullptr, &index, &dt), -4);
  // Init with instance data takes the engine time.
  zuEngineClock& clock = data->commonData->clock;
  zuEngineClock_Update(&clock, 1000, nullptr);
  zuEngineClock_Update(&clock, 1040, nullptr);
  uint32_t now = 0;
  zuEngineClock_GetNow(&clock, &now);
  // The record below starts zeroed, so a time of 0 could not prove that Init wrote anything.
  ASSERT_GT(now, 0u);
  zuObject fresh;
  std::memset(&fresh, 0, sizeof(fresh));
  ASSERT_EQ(zuObject_Init(&fresh, 9, data, &dt), 1);
  EXPECT_EQ(fresh.creationTime, now);
  EXPECT_EQ(fresh.validationTime, now);
  EXPECT_EQ(fresh.id, 9);
  EXPECT_EQ(zuObject_Init(nullptr, 9, data, &dt), -2);
}

// Painting one blob: the box is the blob window (grown by one, clipped), the pixel count and the
// centroid are those of the blob's pixels, which carry id + 1 in the object label image.
TEST_F(ObjectTest, PaintFromOneBlob) {
  // The window grows by one pixel on each side and is then cut to the 40 x 30 image. {10, 8, 5, 4}
  // becomes {9, 7, 7, 6}; {37, 27, 3, 3} would span columns 36 to 40, but 39 is the last, which
  // leaves a width of 4.
  const struct {
    ZuRect blob;
    ZuRect box;
    const char* why;
  } cases[] = {
      {{10, 8, 5, 4}, {9, 7, 7, 6}, "inside: width + 2"},
      {{0, 5, 3, 3}, {0, 4, 4, 5}, "at x = 0 the box starts at column 0"},
      {{0, 0, 2, 2}, {0, 0, 3, 3}, "top left corner"},
      {{37, 27, 3, 3}, {36, 26, 4, 4}, "touching the right and bottom edges"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Removing an object from the list at the end of a case does not touch the images, so both are
    // cleared here.
    blobLabels().setTo(0);
    labels().setTo(0);
    const cv::Rect r(c.blob.x, c.blob.y, c.blob.width, c.blob.height);
    blobLabels()(r).setTo(3);  // blob index 2
    blobLabels().at<uint8_t>(c.blob.y, c.blob.x) = 7;  // another blob's pixel in the box
    int index = 0;
    zuObject* o = fresh(&index);
    ASSERT_EQ(zuObject_UpdateFromBlob(o, &c.blob, 2, data, nullptr), 1);
    // One pixel of the blob was given to label 7: a 5 x 4 blob counts 19, not 20.
    const int n = c.blob.width * c.blob.height - 1;
    // Reference centroid from the pixel coordinates.
    double sx = 0, sy = 0;
    for (int y = r.y; y < r.y + r.height; ++y)
      for (int x = r.x; x < r.x + r.width; ++x)
        if (blobLabels().at<uint8_t>(y, x) == 3) sx += x, sy += y;
    EXPECT_EQ(o->pixelCount, n);
    EXPECT_EQ(o->lastPixelCount, n);
    EXPECT_FLOAT_EQ(o->blob.centroidX, static_cast<float>(sx / n));
    EXPECT_FLOAT_EQ(o->blob.centroidY, static_cast<float>(sy / n));
    EXPECT_EQ((std::vector<int>{o->blob.box.x, o->blob.box.y, o->blob.box.width, o->blob.box.height}),
              (std::vector<int>{c.box.x, c.box.y, c.box.width, c.box.height}));
    EXPECT_EQ(cv::countNonZero(labels() == o->id + 1), n);
    // Equal counts for this object's label and for all labels mean that the foreign pixel inside
    // the window was not painted.
    EXPECT_EQ(cv::countNonZero(labels()), n);
    EXPECT_EQ(o->flags & kZuObjectNotMeasured, 0u);
    EXPECT_EQ(std::memcmp(&o->entryBlob, &o->blob, sizeof(zuBlob)), 0) << "first update";
    EXPECT_EQ(std::memcmp(&o->measuredBlob, &o->blob, sizeof(zuBlob)), 0);
    // The record is gone after this, so o must not be used past this line.
    ASSERT_EQ(zuObjectList_RemoveAt(list(), index), 1);
  }
}

TEST_F(ObjectTest, PaintTwoBlobsIntoOneObject) {
  blobLabels()(cv::Rect(5, 5, 4, 4)).setTo(1);     // blob 0: 16 pixels
  blobLabels()(cv::Rect(20, 10, 2, 4)).setTo(2);   // blob 1: 8 pixels
  int index = 0;
  zuObject* o = fresh(&index);
  o->ageFrames = 3;  // not its first update: the entry box stays
  const ZuRect b0 = {5, 5, 4, 4}, b1 = {20, 10, 2, 4};
  ASSERT_EQ(zuObject_UpdateFromBlob(o, &b0, 0, data, nullptr), 1);
  // Painting and listing are separate steps: UpdateFromBlob measures and labels the pixels,
  // AddBlob notes the index that DetachBlob later looks for.
  ASSERT_EQ(zuObject_AddBlob(data, o, 0), 1);
  ASSERT_EQ(zuObject_UpdateFromBlob(o, &b1, 1, data, nullptr), 1);
  ASSERT_EQ(zuObject_AddBlob(data, o, 1), 1);
  EXPECT_EQ(o->pixelCount, 24);
  // The union of the windows {4, 4, 6, 6} and {19, 9, 4, 6}.
  EXPECT_EQ((std::vector<int>{o->blob.box.x, o->blob.box.y, o->blob.box.width, o->blob.box.height}),
            (std::vector<int>{4, 4, 19, 11}));
  // The centroid is weighted by pixel count: x = (16 * 6.5 + 8 * 20.5) / 24 = 11.17 and y = (16 *
  // 6.5 + 8 * 11.5) / 24 = 8.17.
  const double cx = (16 * 6.5 + 8 * 20.5) / 24, cy = (16 * 6.5 + 8 * 11.5) / 24;
  EXPECT_FLOAT_EQ(o->blob.centroidX, static_cast<float>(cx));
  EXPECT_FLOAT_EQ(o->blob.centroidY, static_cast<float>(cy));
  EXPECT_EQ(o->blobCount, 2);
  EXPECT_EQ(o->entryBlob.box.width, 0) << "the entry box is the first update's only";
  ZuPoint m{0, 0};
  ASSERT_EQ(zuObject_GetMassCentroid(o, data, &m), 1);
  // The mass centroid is recounted from the label image in integers, so the same pixels give 268 /
  // 24 = 11 and 196 / 24 = 8.
  EXPECT_EQ(m.x, (4 * (5 + 6 + 7 + 8) + 4 * (20 + 21)) / 24);
  EXPECT_EQ(m.y, (4 * (5 + 6 + 7 + 8) + 2 * (10 + 11 + 12 + 13)) / 24);
  // A 16-bit label source works the same way.
  ZuImage* l16 = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&l16, W, H, IPL_DEPTH_16U, 1), 1);
  cv::Mat(H, W, CV_16U, l16->imageData, static_cast<size_t>(l16->widthStep)).setTo(0);
  cv::Mat(H, W, CV_16U, l16->imageData, static_cast<size_t>(l16->widthStep))(cv::Rect(30, 20, 3, 3))
      .setTo(300);  // blob index 299: beyond what an 8-bit image can label
  zuObject* p = fresh(&index);
  const ZuRect b2 = {30, 20, 3, 3};
  // A label image given as the last argument takes the place of the instance's blobLabels. It is
  // on loan, and the test releases it.
  ASSERT_EQ(zuObject_UpdateFromBlob(p, &b2, 299, data, l16), 1);
  EXPECT_EQ(p->pixelCount, 9);
  EXPECT_EQ(cv::countNonZero(labels() == p->id + 1), 9);
  zuImageAlloc_Release(&l16);
}

TEST_F(ObjectTest, PaintRefusalsAndEmptyWindows) {
  int index = 0;
  zuObject* o = fresh(&index);
  const ZuRect nowhere = {10, 10, 3, 3};
  // Index 4 looks for label 5, which the image does not contain. That is a success with a pixel
  // count of 1 and a zero centroid, not a refusal.
  ASSERT_EQ(zuObject_UpdateFromBlob(o, &nowhere, 4, data, nullptr), 1);
  EXPECT_EQ(o->pixelCount, 1) << "no pixel of the blob: one";
  EXPECT_EQ(o->blob.centroidX, 0.0f);
  EXPECT_EQ(o->blob.centroidY, 0.0f);
  blobLabels().setTo(0);  // background is 0: index -1 must not paint it
  EXPECT_EQ(zuObject_UpdateFromBlob(o, &nowhere, -1, data, nullptr), -1);
  EXPECT_EQ(cv::countNonZero(labels()), 0);
  // Corner plus size leaves the int range in both windows, upwards in the first and downwards in
  // the second. Neither has a pixel in the image, and that still counts as success.
  const ZuRect huge = {2147483647, 2147483647, 2147483647, 2147483647};
  const ZuRect negative = {-2147483647, -2147483647, -5, 2147483647};
  EXPECT_EQ(zuObject_UpdateFromBlob(o, &huge, 0, data, nullptr), 1);
  EXPECT_EQ(zuObject_UpdateFromBlob(o, &negative, 0, data, nullptr), 1);
  EXPECT_EQ(zuObject_UpdateFromBlob(nullptr, &nowhere, 0, data, nullptr), -2);
  EXPECT_EQ(zuObject_UpdateFromBlob(o, nullptr, 0, data, nullptr), -2);
  EXPECT_EQ(zuObject_UpdateFromBlob(o, &nowhere, 0, nullptr, nullptr), -2);
  ZuImage* wrong = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&wrong, W, H, IPL_DEPTH_8U, 1), 1);
  // A label image passed in must be 16-bit, although the instance's own blobLabels is 8-bit.
  EXPECT_EQ(zuObject_UpdateFromBlob(o, &nowhere, 0, data, wrong), -1) << "not 16-bit";
  zuImageAlloc_Release(&wrong);
  // From here the arguments are in order but the image behind them is missing, which is reported
  // as -1 rather than the -2 for a null argument.
  zuImageAlloc_Release(&data->commonData->blobLabels);
  EXPECT_EQ(zuObject_UpdateFromBlob(o, &nowhere, 0, data, nullptr), -1);
  EXPECT_EQ(zuObject_DetachBlob(data, o, 0), -1);
}

TEST_F(ObjectTest, AddBlobKeepsTheTenLargest) {
  zuDynArray* blobs = data->commonData->blobList;
  // Sizes rise with the index, from 100 at index 0 to 111 at index 11, so the outcome of a
  // replacement can be told from the index alone.
  for (int k = 0; k < 12; ++k) {
    zuBlob b{};
    b.pixelCount = 100 + k;
    ASSERT_EQ(zuDynArray_Append(blobs, &b), 1);
  }
  zuBlob tiny{};
  tiny.pixelCount = 5;
  ASSERT_EQ(zuDynArray_Append(blobs, &tiny), 1);  // index 12
  zuObject o = makeObject(1, {0, 0, 1, 1});
  for (int k = 0; k < 10; ++k) ASSERT_EQ(zuObject_AddBlob(data, &o, k), 1);
  EXPECT_EQ(o.blobCount, 10);
  ASSERT_EQ(zuObject_AddBlob(data, &o, 12), 1);
  EXPECT_EQ(o.blobIndices[0], 0) << "smaller than every listed blob: dropped";
  // The ten slots hold sizes 100 to 109. Blob 11 with 111 pixels is larger than the one in slot 0,
  // so that slot is overwritten and the count stays at ten.
  ASSERT_EQ(zuObject_AddBlob(data, &o, 11), 1);
  EXPECT_EQ(o.blobIndices[0], 11) << "the first smaller slot takes it";
  EXPECT_EQ(o.blobCount, 10);
  zuObject other = makeObject(2, {0, 0, 1, 1});
  ASSERT_EQ(zuObject_AddBlobsOf(data, &other, &o), 1);
  EXPECT_EQ(other.blobCount, 10);
  EXPECT_EQ(std::memcmp(other.blobIndices, o.blobIndices, sizeof(o.blobIndices)), 0);
  EXPECT_EQ(zuObject_AddBlob(nullptr, &o, 1), -2);
}

TEST_F(ObjectTest, DetachRelabelAndTakeIdentity) {
  blobLabels()(cv::Rect(5, 5, 4, 4)).setTo(1);
  blobLabels()(cv::Rect(12, 6, 3, 2)).setTo(2);
  int index = 0;
  zuObject* o = fresh(&index);
  const ZuRect b0 = {5, 5, 4, 4}, b1 = {12, 6, 3, 2};
  ASSERT_EQ(zuObject_UpdateFromBlob(o, &b0, 0, data, nullptr), 1);
  zuObject_AddBlob(data, o, 0);
  ASSERT_EQ(zuObject_UpdateFromBlob(o, &b1, 1, data, nullptr), 1);
  zuObject_AddBlob(data, o, 1);
  // The record owns this filter. Detaching a blob drops it, since the remaining pixels no longer
  // match the motion it has followed.
  o->kalman.filter = new cv::KalmanFilter(6, 4, 6);
  o->flags = kZuObjectConfirmed | kZuObjectNotMeasured;
  // The object is measured again from the pixels left, columns 12 to 14 and rows 6 to 7. This box
  // is tight, 14 + 1 - 12 = 3 wide, where painting the same blob alone would give {11, 5, 5, 4}.
  ASSERT_EQ(zuObject_DetachBlob(data, o, 0), 1);
  EXPECT_EQ((std::vector<int>{o->blob.box.x, o->blob.box.y, o->blob.box.width, o->blob.box.height}),
            (std::vector<int>{12, 6, 3, 2})) << "last + 1 - first";
  EXPECT_EQ(o->pixelCount, 6);
  EXPECT_FLOAT_EQ(o->blob.centroidX, 13.0f);
  EXPECT_FLOAT_EQ(o->blob.centroidY, 6.5f);
  EXPECT_EQ(o->kalman.filter, nullptr);
  EXPECT_EQ(o->blobCount, 1);
  // The remaining index moves down into the freed slot, so the list has no gaps.
  EXPECT_EQ(o->blobIndices[0], 1);
  EXPECT_EQ(cv::countNonZero(labels()), 6);
  ASSERT_EQ(zuObject_DetachBlob(data, o, 5), 1) << "a blob not listed";
  EXPECT_EQ(o->blobCount, 1);
  // Relabel moves the pixels to the new id.
  const int oldId = o->id;
  // The pixels carry the id, so assigning o->id directly would leave them under the old label;
  // Relabel changes both together.
  ASSERT_EQ(zuObject_Relabel(data, o, 77), 1);
  EXPECT_EQ(o->id, 77);
  EXPECT_EQ(cv::countNonZero(labels() == 78), 6);
  EXPECT_EQ(cv::countNonZero(labels() == oldId + 1), 0);
  // Taking an identity: the pixels move to the given id, the source's left state comes along,
  // its previous flags only when the source carries that id itself.
  zuObject source = makeObject(40, {0, 0, 1, 1});
  source.leftState = 2;
  source.prevFlags = 0x10;
  o->prevFlags = 0x1;
  int newId = 12;
  // The id is taken from newId, not from the source. With 12 against the source's 40, the left
  // state is copied but the previous flags are not.
  ASSERT_EQ(zuObject_TakeIdentity(data, o, &source, &newId), 1);
  EXPECT_EQ(o->id, 12);
  EXPECT_EQ(o->leftState, 2);
  EXPECT_EQ(o->prevFlags, 0x1u) << "another id than the source's";
  EXPECT_EQ(cv::countNonZero(labels() == 13), 6);
  newId = 40;
  ASSERT_EQ(zuObject_TakeIdentity(data, o, &source, &newId), 1);
  EXPECT_EQ(o->id, 40);
  EXPECT_EQ(o->prevFlags, 0x10u) << "the source's own id";
  EXPECT_EQ(cv::countNonZero(labels() == 41), 6);
  // Neither id has a usable label: -1 would give 0, the background, and 65535 would give 65536,
  // which does not fit in 16 bits. The object keeps id 40.
  for (int bad : {-1, 65535}) {
    newId = bad;
    EXPECT_EQ(zuObject_TakeIdentity(data, o, &source, &newId), -1) << bad;
    EXPECT_EQ(o->id, 40);
  }
  // Detaching the last blob leaves no pixels and only the not-measured bit.
  ASSERT_EQ(zuObject_DetachBlob(data, o, 1), 1);
  EXPECT_EQ(o->pixelCount, 0);
  // The confirmed bit set earlier is gone too, so an object without blobs counts as unconfirmed.
  EXPECT_EQ(o->flags, kZuObjectNotMeasured);
  EXPECT_EQ(o->blobCount, 0);
  EXPECT_EQ(cv::countNonZero(labels()), 0);
  EXPECT_EQ(zuObject_DetachBlob(data, nullptr, 1), -2);
  EXPECT_EQ(zuObject_DetachBlob(data, o, -1), -1);
  EXPECT_EQ(zuObject_Relabel(nullptr, o, 1), -2);
}

TEST(ObjectPresence, ChangeTable) {
  // Bit 0x10 is compared between the two frames: 0 means set in both, 2 set now, 1 set before, -1
  // nothing to report. Suspect turns the results for a currently confirmed object into -1 but does
  // not hold back the 1 for one that has gone.
  const struct {
    uint32_t flags, prevFlags;
    int suspect, expected;
    const char* why;
  } cases[] = {
      {1, 1, 0, -1, "new object: confirmed in neither frame"},
      {0x10, 0x10, 0, 0, "confirmed in both"},
      {0x10, 0x10, 1, -1, "confirmed in both, but suspect"},
      {0x10, 0x1, 0, 2, "confirmed now only"},
      {0x11, 0x1, 1, -1, "confirmed now only, but suspect"},
      {0x1, 0x10, 0, 1, "confirmed before only"},
      {0x1, 0x10, 1, 1, "confirmed before only, suspect or not"},
      {0x1000, 0x110, 0, 1, "finished record"},
  };
  for (const auto& c : cases) {
    zuObject o = makeObject(1, {0, 0, 1, 1});
    o.flags = c.flags;
    o.prevFlags = c.prevFlags;
    o.suspect = c.suspect;
    EXPECT_EQ(zuObject_GetPresenceChange(&o), c.expected) << c.why;
  }
  // Null gives the same -1 as an object with nothing to report, so a caller cannot tell the two
  // apart.
  EXPECT_EQ(zuObject_GetPresenceChange(nullptr), -1);
}

TEST_F(ObjectTest, RemovalMovesLaterRecordsDownAndReleasesWhatTheyOwn) {
  for (int id : {10, 11, 12}) {
    zuObject o = makeObject(id, {0, 0, 1, 1});
    // The first record owns memory at two levels: its own filter and a member list whose member
    // has a filter as well. Removing the record has to release both levels.
    if (id == 10) {
      o.isGroup = 1;
      ASSERT_EQ(zuObjectList_Create(&o.members), 1);
      zuObject member = makeObject(20, {0, 0, 1, 1});
      member.kalman.filter = new cv::KalmanFilter(6, 4, 6);
      ASSERT_EQ(zuObjectList_Add(o.members, &member), 1);
      o.kalman.filter = new cv::KalmanFilter(6, 4, 6);
    }
    // From here the list is responsible for the filter and the members, so the local record goes
    // out of scope without releasing them.
    add(o);
  }
  int index = -1;
  ASSERT_EQ(zuObjectList_FindIndexById(list(), 11, &index), 1);
  EXPECT_EQ(index, 1);
  // Objects 11 and 12 move down to indices 0 and 1, so indices and pointers obtained before a
  // removal must be looked up again.
  ASSERT_EQ(zuObjectList_RemoveAt(list(), 0), 1);  // the leak checker sees the group released
  EXPECT_EQ(at(1)->id, 12) << "index 1 now names the next object";
  zuObject* found = nullptr;
  ASSERT_EQ(zuObjectList_FindById(list(), 12, &found), 1);
  // Both lookups give the address of the record in the list, not of a copy.
  EXPECT_EQ(found, at(1));
  EXPECT_EQ(zuObjectList_FindById(list(), 10, &found), 0);
  // Two objects remain, so index 2 is just past the end and gives 0, while a missing list gives -4
  // and a missing output -2.
  EXPECT_EQ(zuObjectList_GetAt(list(), 2, &found), 0);
  EXPECT_EQ(zuObjectList_GetAt(nullptr, 0, &found), -4);
  EXPECT_EQ(zuObjectList_GetAt(list(), 0, nullptr), -2);
  EXPECT_EQ(zuObjectList_GetCount(list(), nullptr), -2);
}

}  // namespace
