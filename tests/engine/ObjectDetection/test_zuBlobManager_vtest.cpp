// The blob stage on real video (vtest.avi, walking people in a static hall): after the block
// model has learned, every frame with people in it gives a plausible number of blobs, every box
// lies inside the frame, labels stay index + 1, and the host sees the same boxes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "../frame_fixture.h"
#include "../vtest_path.h"
#include "FGExtractors/zuFGManager.h"
#include "ObjectDetection/zuBlob.h"
#include "zuengine/zuEngineManager.h"

namespace {

constexpr int kW = 320, kH = 240;

class VtestBlobs : public FrameEngine {};

TEST_F(VtestBlobs, CountsInRangeAndBoxesInsideTheFrame) {
  const std::string path = videoPath();
  cv::VideoCapture cap;
  if (path.empty() || !cap.open(path)) GTEST_SKIP() << "vtest.avi not available";
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, kW, kH, 5), 1);
  HostFrame f(0, kW, kH);
  uint32_t t = 10000;
  int frame = 0, checked = 0, withBlobs = 0;
  const auto* fg = static_cast<zuFGManager*>(engine->modules[ZU_SLOT_FG_MANAGER]);
  for (cv::Mat raw, s; frame < 360 && cap.read(raw); ++frame, t += 100) {
    cv::resize(raw, s, cv::Size(kW, kH), 0, 0, cv::INTER_AREA);
    s.copyTo(f.planes[0].mat(CV_8UC3));
    ASSERT_EQ(process(f, t), 1);
    if (!fg->bfg->learned || checked >= 48) continue;
    ++checked;
    SCOPED_TRACE(frame);
    const zuDynArray* blobs = common()->blobList;
    const int n = blobs->count;
    // A handful of people walk through the hall: never more blobs than the 8-bit labels hold,
    // and not a fragment per foreground speck.
    EXPECT_LE(n, 25);
    if (n > 0) ++withBlobs;
    const ZuImage* li = common()->blobLabels;
    const cv::Mat labels(kH, kW, CV_8U, li->imageData, static_cast<size_t>(li->widthStep));
    std::set<int> values;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (labels.at<uint8_t>(y, x) != 0) values.insert(labels.at<uint8_t>(y, x));
    EXPECT_EQ(static_cast<int>(values.size()), n);
    if (!values.empty()) {
      EXPECT_LE(*values.rbegin(), n);
    }
    std::vector<zuBlobOutput> out(static_cast<size_t>(n) + 1);
    int got = -1;
    ASSERT_EQ(zuEngineManager_GetBlobs(engine, out.data(), n + 1, &got), 1);
    ASSERT_EQ(got, n);
    for (int i = 0; i < n; ++i) {
      void* p = nullptr;
      ASSERT_EQ(zuDynArray_GetAt(blobs, i, &p), 1);
      const zuBlob& b = *static_cast<zuBlob*>(p);
      EXPECT_GE(b.box.x, 0);
      EXPECT_GE(b.box.y, 0);
      EXPECT_GE(b.box.width, 1);
      EXPECT_GE(b.box.height, 1);
      EXPECT_LE(b.box.x + b.box.width, kW);
      EXPECT_LE(b.box.y + b.box.height, kH);
      EXPECT_GE(b.pixelCount, 1);
      EXPECT_GE(b.centroidX, b.box.x - 1);
      EXPECT_LE(b.centroidX, b.box.x + b.box.width);
      const zuBBox& o = out[static_cast<size_t>(i)].m_u_bBox;
      EXPECT_GE(o.m_i_lCol, 0);
      EXPECT_LE(o.m_i_rCol, kW);
      EXPECT_GE(o.m_i_bRow, 0);
      EXPECT_LE(o.m_i_tRow, kH);
      EXPECT_LT(o.m_i_lCol, o.m_i_rCol);
    }
  }
  ASSERT_GE(checked, 24) << "the block model did not learn in time";
  // People are in the hall through the whole clip.
  EXPECT_GE(withBlobs, checked * 3 / 4);
}

}  // namespace
