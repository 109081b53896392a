// Face detection on real video through the exported functions: method 1 (the whole frame) with
// the LBP cascade on Megamind.avi (720 x 528, in the directory of vtest.avi), faces up to 60 % of
// the frame height, boxes doubled. Frames 1 to 48 show one shot, established by looking at the
// frames: a woman in the foreground whose face is centred near (300, 250) and about 150 to 200
// pixels wide, and a man at a table behind her on the right whose face is centred near
// (470, 225) and about 75 pixels wide. Both sit still and talk; the camera does not move.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <opencv2/videoio.hpp>

#include "../vtest_path.h"
#include "zuengine/zuEngineManager.h"
#include "zuengine/zuEngineProperties.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

constexpr int kW = 720, kH = 528;
constexpr int kFirst = 1, kLast = 48;  // frame 0 is black

std::string megamindPath() {
  const std::string vtest = videoPath();
  const size_t slash = vtest.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  return vtest.substr(0, slash + 1) + "Megamind.avi";
}

struct Area {
  int x0, x1, y0, y1;
  bool holds(const iFace& f) const {
    const int cx = (f.m_u_bBox.m_i_lCol + f.m_u_bBox.m_i_rCol) / 2;
    const int cy = (f.m_u_bBox.m_i_tRow + f.m_u_bBox.m_i_bRow) / 2;
    return cx >= x0 && cx <= x1 && cy >= y0 && cy <= y1;
  }
};

// Where the two faces' box centres lie in frames 1 .. 48.
const Area kMan{440, 510, 200, 250};
const Area kWoman{250, 380, 200, 300};

TEST(MegamindFaces, RegionMethodKeepsOneIdPerFaceOverConsecutiveFrames) {
  cv::VideoCapture cap;
  const std::string path = megamindPath();
  if (path.empty() || !cap.open(path)) GTEST_SKIP() << "Megamind.avi not available";
  zuEngine* engine = zuEngineManager_Init();
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, kW, kH, 0), 1);
  const int32_t on = 1, method = 1;
  const float lbp = 0.0f, maxSize = 60.0f;
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, I_PROP_FACE_DETECTOR_ENABLED, &on), 1);
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, I_PROP_FACE_DETECTOR_METHOD, &method),
            1);
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, I_PROP_FACE_DETECTOR_MODEL_SELECT, &lbp),
            1);
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, I_PROP_FACE_DETECTOR_MAX_SIZE, &maxSize),
            1);
  std::vector<uint8_t> pixels(static_cast<size_t>(kW) * kH * 3);
  iImage plane{pixels.data(), static_cast<uint32_t>(pixels.size()), kW, kH, kW * 3};

  std::set<uint32_t> manIds, allIds;
  std::map<uint32_t, int> womanFrames;  // frames in which an id is reported on the woman's face
  int manFrames = 0;
  uint32_t womanFirst = 0;
  int womanElsewhere = 0;  // faces of the woman's first id reported outside her face
  uint32_t t = 0;
  cv::Mat raw;
  for (int frame = 0; frame <= kLast && cap.read(raw); ++frame) {
    ASSERT_EQ(raw.cols, kW);
    ASSERT_EQ(raw.rows, kH);
    cv::Mat host(kH, kW, CV_8UC3, pixels.data());
    raw.copyTo(host);
    t += 42;
    ASSERT_EQ(zuEngineManager_Process(engine, &plane, nullptr, nullptr, nullptr, t), 1);
    if (frame < kFirst) continue;
    iFace faces[16];
    int n = 0;
    ASSERT_EQ(zuEngineManager_ArrayProperty_Get(engine, I_PROP_FACE_DETECTOR_FACES_ARRAY, faces, 16,
                                                &n),
              1);
    int onMan = 0;
    for (int i = 0; i < n; ++i) {
      const iFace& f = faces[i];
      EXPECT_EQ(f.m_b_hasID, 1);
      EXPECT_EQ(f.m_i_confidence, 75u);
      EXPECT_GE(f.m_u_bBox.m_i_lCol, 0);
      EXPECT_LT(f.m_u_bBox.m_i_rCol, kW);
      EXPECT_GE(f.m_u_bBox.m_i_tRow, 0);
      EXPECT_LT(f.m_u_bBox.m_i_bRow, kH);
      allIds.insert(f.m_i_ID);
      if (kMan.holds(f)) {
        ++onMan;
        manIds.insert(f.m_i_ID);
      }
      if (kWoman.holds(f)) {
        ++womanFrames[f.m_i_ID];
        if (womanFirst == 0 && frame == kFirst) womanFirst = f.m_i_ID;
      } else if (womanFirst != 0 && f.m_i_ID == womanFirst) {
        ++womanElsewhere;
      }
    }
    EXPECT_EQ(onMan, 1) << "frame " << frame << ": the man's face, once";
    manFrames += onMan == 1 ? 1 : 0;
  }
  const int frames = kLast - kFirst + 1;
  EXPECT_EQ(manFrames, frames);
  EXPECT_EQ(manIds.size(), 1u) << "the man's face keeps its id in every frame";
  ASSERT_NE(womanFirst, 0u) << "the woman's face is found in the first frame";
  EXPECT_GE(womanFrames[womanFirst], frames * 5 / 6)
      << "the woman's face keeps the id of the first frame through misses of a frame or two";
  EXPECT_EQ(womanElsewhere, 0) << "her id stays on her face";
  // Ids follow faces: a detector that gave new ids every frame would use more than 90 here.
  EXPECT_LE(allIds.size(), 15u);
  EXPECT_EQ(zuEngineManager_Release(&engine), 1);
}

}  // namespace
