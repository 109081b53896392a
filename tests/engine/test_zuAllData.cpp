// The instance data block: creation and release, the settings collections, the engine's own
// defaults, the plane headers of every pixel format, the frame-data release and the maximum
// object area.
#include "zuAllData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "FGExtractors/zuFGManager.h"
#include "ObjectDetection/zuObject.h"
#include "iImage.h"
#include "zuImageAlloc.h"
#include "zuWorkerTeam.h"
#include "zu_core/zu_memory_pool.h"

// A new block has usable, empty collections but no settings values yet, so defaults must be
// written before the settings mean anything.
TEST(ZuAllData, CreateGivesZeroSettingsWithElevenCollections) {
  zuAllData* data = nullptr;
  ASSERT_EQ(zuAllData_Create(&data), 1);
  ASSERT_NE(data->inputData, nullptr);
  ASSERT_NE(data->commonData, nullptr);
  ASSERT_NE(data->outputData, nullptr);
  zuInputData* s = data->inputData;
  // The table gives the byte offset of each collection pointer, so this loop also covers a
  // collection added to the table later.
  for (const zuSettingsCollectionSpec& spec : kZuSettingsCollections) {
    zuCollection* c = *reinterpret_cast<zuCollection**>(reinterpret_cast<char*>(s) +
                                                         spec.fieldOffset);
    ASSERT_NE(c, nullptr);
    int n = -1;
    EXPECT_EQ(zuCollection_GetSize(c, &n), 1);
    EXPECT_EQ(n, 0);
  }
  // Everything but the collections is zero until the first format writes the defaults.
  zuInputData copy;
  // A bytewise copy lets the collection pointers be blanked for the comparison while the original
  // keeps them for its release.
  std::memcpy(&copy, s, sizeof(copy));
  for (const zuSettingsCollectionSpec& spec : kZuSettingsCollections)
    std::memset(reinterpret_cast<char*>(&copy) + spec.fieldOffset, 0, sizeof(zuCollection*));
  const zuInputData zero{};
  EXPECT_EQ(std::memcmp(&copy, &zero, sizeof(copy)), 0);
  EXPECT_NE(data->outputData->idMap, nullptr);
  EXPECT_NE(data->outputData->objects, nullptr);
  EXPECT_NE(data->outputData->separatedInfo, nullptr);
  EXPECT_EQ(data->outputData->events, nullptr);
  EXPECT_EQ(zuAllData_Release(&data), 1);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(zuAllData_Create(nullptr), -2);
  // Release has set the pointer to null, so a repeated release is reported as a null argument with
  // -2 instead of freeing twice.
  EXPECT_EQ(zuAllData_Release(&data), -2);
}

// Two modules fill the same settings block, each its own part. The block is created bare, without
// a surrounding zuAllData, and therefore has its own release call.
TEST(ZuAllData, DefaultsOfTheEngineAndTheForegroundManager) {
  zuInputData* s = nullptr;
  ASSERT_EQ(zuInputData_CreateBare(&s), 1);
  ASSERT_EQ(zuAllData_SetDefaults(s), 1);
  EXPECT_EQ(s->prop10003, 25);
  EXPECT_EQ(s->cameraView, 2);
  EXPECT_EQ(s->perspective3dEnabled, 2);
  EXPECT_EQ(s->prop1118, 255);
  EXPECT_EQ(s->createValueImageWidth, 16);
  EXPECT_EQ(s->createValueImageHeight, 16);
  EXPECT_EQ(s->processingFps, 0.0f);
  ASSERT_EQ(zuFGManager_SetDefaults(s), 1);
  EXPECT_EQ(s->detectionThreadNum, 1);
  EXPECT_EQ(s->prop225, 600);
  EXPECT_EQ(s->bgPresetValues[0], 150);
  EXPECT_EQ(s->bgPresetValues[1], 45);
  EXPECT_EQ(s->prop219, 1);
  EXPECT_EQ(s->prop206, 2);
  EXPECT_EQ(s->prop220, 100);
  EXPECT_EQ(s->adaptiveBlockWords[6], 5126);
  EXPECT_EQ(s->bgInitialLearnTimeBlock, 2000.0f);
  EXPECT_EQ(s->sampleWords[1], 16);
  EXPECT_EQ(zuAllData_SetDefaults(nullptr), -2);
  EXPECT_EQ(zuInputData_Release(&s), 1);
}

// Headers describe the planes of an 8 x 6 frame without owning pixels. Formats 1 and 5 halve the
// second plane both ways (4 x 3), formats 2 and 6 only its width (4 x 6); 5 and 6 put two channels
// into one plane where 1 and 2 use two planes.
TEST(ZuAllData, PlaneHeadersFollowThePixelFormat) {
  struct Case {
    int fmt;
    int planes;
    int w[3], h[3], channels[3], depth[3];
  } cases[] = {
      {0, 1, {8}, {6}, {3}, {IPL_DEPTH_8U}},
      {7, 2, {8, 8}, {6, 6}, {3, 1}, {IPL_DEPTH_8U, IPL_DEPTH_16U}},
      {1, 3, {8, 4, 4}, {6, 3, 3}, {1, 1, 1}, {IPL_DEPTH_8U, IPL_DEPTH_8U, IPL_DEPTH_8U}},
      {2, 3, {8, 4, 4}, {6, 6, 6}, {1, 1, 1}, {IPL_DEPTH_8U, IPL_DEPTH_8U, IPL_DEPTH_8U}},
      {3, 1, {8}, {6}, {2}, {IPL_DEPTH_8U}},
      {5, 2, {8, 4}, {6, 3}, {1, 2}, {IPL_DEPTH_8U, IPL_DEPTH_8U}},
      {6, 2, {8, 4}, {6, 6}, {1, 2}, {IPL_DEPTH_8U, IPL_DEPTH_8U}},
      {9, 1, {8}, {6}, {3}, {IPL_DEPTH_8U}},
  };
  zuInputData* s = nullptr;
  ASSERT_EQ(zuInputData_CreateBare(&s), 1);
  s->width = 8;
  s->height = 6;
  // The same settings block serves all formats without a release in between, so each call must
  // also drop surplus headers: going from format 2 to 3 leaves planes 1 and 2 null.
  for (const Case& c : cases) {
    s->pixelFormat = c.fmt;
    ASSERT_EQ(zuInputData_CreatePlaneHeaders(s), 1) << c.fmt;
    for (int i = 0; i < 3; ++i) {
      ZuImage* p = s->inputPlanes[i];
      if (i >= c.planes) {
        EXPECT_EQ(p, nullptr) << c.fmt;
        continue;
      }
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->width, c.w[i]) << c.fmt << " plane " << i;
      EXPECT_EQ(p->height, c.h[i]) << c.fmt << " plane " << i;
      EXPECT_EQ(p->nChannels, c.channels[i]) << c.fmt << " plane " << i;
      EXPECT_EQ(p->depth, c.depth[i]) << c.fmt << " plane " << i;
      EXPECT_EQ(p->imageData, nullptr);
    }
  }
  s->pixelFormat = 10;
  EXPECT_EQ(zuInputData_CreatePlaneHeaders(s), -6);
  // A refused format does not keep the headers of the format before it.
  EXPECT_EQ(s->inputPlanes[0], nullptr);
  s->pixelFormat = 1;
  // Half of a width of 1 is 0 in whole pixels, so the smaller planes would be empty.
  s->width = 1;
  EXPECT_EQ(zuInputData_CreatePlaneHeaders(s), -1) << "no room for the chroma planes";
  EXPECT_EQ(zuInputData_Release(&s), 1);
}

// Only a few of the frame buffers are made by hand here; the others are still null and must be
// skipped. Each released pointer is set to null, which is what makes the second run harmless.
TEST(ZuAllData, ReleaseFrameDataReleasesWhatExistsAndCanRunTwice) {
  zuAllData* data = nullptr;
  ASSERT_EQ(zuAllData_Create(&data), 1);
  zuCommonData* c = data->commonData;
  ASSERT_EQ(zuImageAlloc_Create(&c->fgMask, 8, 6, IPL_DEPTH_8U, 1), 1);
  ASSERT_EQ(zuImageAlloc_Create(&c->work16U3, 8, 6, IPL_DEPTH_16U, 1), 1);
  ASSERT_EQ(zuDynArray_Create(&c->blobList, 16, 1, 2), 1);
  ASSERT_EQ(zuDynArray_Create(&data->outputData->events, 16, 1, 2), 1);
  ASSERT_EQ(zuWorkerTeam_Create(&c->workerTeam, 3), 1);
  data->inputData->width = 8;
  data->inputData->height = 6;
  data->inputData->pixelFormat = 5;
  ASSERT_EQ(zuInputData_CreatePlaneHeaders(data->inputData), 1);
  EXPECT_EQ(zuAllData_ReleaseFrameData(data), 1);
  EXPECT_EQ(c->fgMask, nullptr);
  EXPECT_EQ(c->work16U3, nullptr);
  EXPECT_EQ(c->blobList, nullptr);
  EXPECT_EQ(c->workerTeam, nullptr);
  EXPECT_EQ(data->outputData->events, nullptr);
  EXPECT_EQ(data->inputData->inputPlanes[0], nullptr);
  EXPECT_EQ(zuAllData_ReleaseFrameData(data), 1);
  EXPECT_EQ(zuAllData_ReleaseFrameData(nullptr), -2);
  EXPECT_EQ(zuAllData_Release(&data), 1);
}

// The result is the product of the two percentages as a percentage of the frame, cut to a whole
// number, plus 5 and at most 100. For example 50 x 40 gives 20 + 5 = 25, and 97 x 97 gives 94.09,
// so 94 + 5 = 99. NaN counts as an area of 0 and gives 5.
TEST(ZuAllData, MaxObjectArea) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float w, h;
    int expect;
  } cases[] = {{50, 40, 25}, {100, 100, 100}, {97, 97, 99}, {98, 97, 100}, {97, 96, 98}, {0, 0, 5},
               {10.9f, 10.9f, 6}, {nan, 50, 5}, {1e30f, 1e30f, 100}};
  zuAllData* data = nullptr;
  ASSERT_EQ(zuAllData_Create(&data), 1);
  for (const Case& c : cases) {
    data->inputData->objOtherWidthMax = c.w;
    data->inputData->objOtherHeightMax = c.h;
    ASSERT_EQ(zuAllData_UpdateMaxObjectArea(data->inputData, data), 1);
    EXPECT_EQ(data->commonData->maxObjectArea, c.expect) << c.w << " x " << c.h;
  }
  EXPECT_EQ(zuAllData_UpdateMaxObjectArea(nullptr, data), -2);
  zuAllData_Release(&data);
}

TEST(ZuAllData, ReleaseFreesTheSettingsImages) {
  // Taken before anything is created, so that the final comparison covers the data block itself as
  // well as the images in its settings.
  const uint32_t before = zuMemLiveBlocks();
  zuAllData* data = nullptr;
  ASSERT_EQ(zuAllData_Create(&data), 1);
  zuInputData* s = data->inputData;
  ASSERT_EQ(iImage_Alloc(&s->ignoreMaskData, cvSize(8, 6), 1), 1);
  ASSERT_EQ(iImage_Alloc(&s->prop227, cvSize(4, 4), 1), 1);
  ASSERT_EQ(iImage_Alloc(&s->validationImage2, cvSize(4, 4), 3), 1);
  ASSERT_EQ(iImage_Create(&s->crowdDetectorInData, cvSize(5, 5), 1), 1);
  EXPECT_EQ(zuAllData_Release(&data), 1);
  EXPECT_EQ(zuMemLiveBlocks(), before);
}

// Formats follow each other without a release, so each set-up has to free the previous object
// list, including the member lists of its groups. The live block count at the end would reveal one
// left behind.
TEST(ZuAllData, EveryFormatHasItsOwnEmptyObjectList) {
  const uint32_t before = zuMemLiveBlocks();
  zuAllData* data = nullptr;
  ASSERT_EQ(zuAllData_Create(&data), 1);
  zuInputData* s = data->inputData;
  // The defaults come first, since they would otherwise overwrite the format, scale and size set
  // below.
  zuAllData_SetDefaults(s);
  s->pixelFormat = 1;
  s->videoScaleFactor = 5;
  const struct {
    int w, h;
  } sizes[] = {{64, 48}, {32, 24}, {90, 60}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.w);
    s->width = size.w;
    s->height = size.h;
    ASSERT_EQ(zuAllData_SetVideoFormat(data), 1);
    zuObjectList* list = data->commonData->objectList;
    ASSERT_NE(list, nullptr);
    int count = -1;
    ASSERT_EQ(zuObjectList_GetCount(list, &count), 1);
    EXPECT_EQ(count, 0) << "objects of the previous format are gone";
    // A group with a member: the next format or release frees both lists.
    zuObject group;
    std::memset(&group, 0, sizeof(group));
    group.id = 1;
    ASSERT_EQ(zuObjectList_Create(&group.members), 1);
    zuObject member = group;
    member.id = 2;
    // The copy also took over the group's list pointer. Without this reset the member would refer
    // to the very list it is put into, and that list would be freed twice.
    member.members = nullptr;
    ASSERT_EQ(zuObjectList_Add(group.members, &member), 1);
    ASSERT_EQ(zuObjectList_Add(list, &group), 1);
  }
  EXPECT_EQ(zuAllData_ReleaseFrameData(data), 1);
  EXPECT_EQ(data->commonData->objectList, nullptr);
  // The set-up also works after a complete release, not only on top of an earlier format.
  ASSERT_EQ(zuAllData_SetVideoFormat(data), 1);
  EXPECT_NE(data->commonData->objectList, nullptr);
  // A failed set-up leaves no object list behind.
  s->videoScaleFactor = 7;
  EXPECT_EQ(zuAllData_SetVideoFormat(data), -6);
  EXPECT_EQ(data->commonData->objectList, nullptr);
  s->videoScaleFactor = 5;
  // A failed set-up is not final: with a supported scale factor the same data block can be set up
  // again.
  ASSERT_EQ(zuAllData_SetVideoFormat(data), 1);
  EXPECT_EQ(zuAllData_Release(&data), 1);
  EXPECT_EQ(zuMemLiveBlocks(), before);
}
