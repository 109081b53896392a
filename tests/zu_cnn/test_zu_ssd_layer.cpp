/*
 * Checks the SSD detection layer on hand-built input whose right answer is known. A scene holds
 * 1917 anchors plus the box encodings and class logits of six feature maps; a test raises a few
 * logits, builds twelve input tensors and a layer, and runs forward(). The 100 output rows of
 * class, score and box are compared with a double-precision decoder. Further tests feed malformed
 * inputs, NaNs and cut records, or watch output reuse. Anchor edits must come before layer(),
 * which copies them.
 */
#include "zu_cnn/zu_ssd_layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "zu_cnn/zu_test_layers.h"

namespace {

using zutest::floatsOf;
using zutest::intsOf;
using zutest::shapeOf;
using zutest::thrown;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Feature-map geometry: height, width, anchors per cell (1083, 600, 150, 54, 24, 6 anchors).
struct MapShape {
  uint32_t h, w, a;
};
// The maps start at anchors 0, 1083, 1683, 1833, 1887 and 1911, and the tests pick anchors by
// these global numbers.
const MapShape kMaps[6] = {{19, 19, 3}, {10, 10, 6}, {5, 5, 6}, {3, 3, 6}, {2, 2, 6}, {1, 1, 6}};

// Where anchor j (in concatenation order) lives: its map, cell and anchor slot.
struct AnchorPlace {
  uint32_t map, h, w, a;
};
// Subtracts whole maps until the index falls inside one, then splits the rest with the anchor slot
// varying fastest, then the column, then the row. Anchor 1100 is 17 past the first map's 1083, so
// it lies in map 1 at cell 17 / 6 = 2, which is row 0, column 2, with slot 17 % 6 = 5.
AnchorPlace placeOf(uint32_t j) {
  for (uint32_t i = 0; i < 6; ++i) {
    const uint32_t n = kMaps[i].h * kMaps[i].w * kMaps[i].a;
    if (j < n) {
      const uint32_t cell = j / kMaps[i].a;
      return {i, cell / kMaps[i].w, cell % kMaps[i].w, j % kMaps[i].a};
    }
    j -= n;
  }
  ADD_FAILURE() << "anchor out of range";
  return {0, 0, 0, 0};
}

// The twelve NCHW inputs of one image, built channel-first from per-anchor values, and the
// anchors: small disjoint squares, so nothing suppresses anything unless a test says so.
struct SsdScene {
  // The extra logit column is column 0, which belongs to no reported class. Encodings start at
  // zero, which decodes to the anchor itself, and logits start so low that untouched anchors rank
  // behind those a test raises.
  explicit SsdScene(uint32_t classes) : columns(classes + 1) {
    for (uint32_t i = 0; i < 6; ++i) {
      const uint32_t plane = kMaps[i].h * kMaps[i].w;
      encodings[i].assign(size_t(4) * kMaps[i].a * plane, 0.0f);
      logits[i].assign(size_t(columns) * kMaps[i].a * plane, -100.0f);
    }
    anchors.resize(4 * zu::kSsdAnchorCount);
    for (uint32_t j = 0; j < zu::kSsdAnchorCount; ++j) {
      // Steps of 0.025 down and 0.02 across leave gaps between squares of side 0.01. The last
      // anchor, 1916, gets y = 36 * 0.025 = 0.9 and x = 47 * 0.02 = 0.94, still inside the image.
      const float y = float(j % 40) * 0.025f, x = float(j / 40) * 0.02f;
      setAnchor(j, {y, x, y + 0.01f, x + 0.01f});
    }
  }
  // Translates anchor order, where a cell's anchors are neighbours, into channel-first storage.
  // For anchor 1100 and k = 2 the channel is 5 * 4 + 2 = 22, so the index is 22 * 100 + 0 * 10 + 2
  // = 2202.
  float& encoding(uint32_t j, uint32_t k) {
    const AnchorPlace p = placeOf(j);
    const MapShape& m = kMaps[p.map];
    return encodings[p.map][(size_t(p.a) * 4 + k) * m.h * m.w + p.h * m.w + p.w];
  }
  float& logit(uint32_t j, uint32_t column) {
    const AnchorPlace p = placeOf(j);
    const MapShape& m = kMaps[p.map];
    return logits[p.map][(size_t(p.a) * columns + column) * m.h * m.w + p.h * m.w + p.w];
  }
  // Copies 16 bytes, so the box must hold at least four floats, in the order top, left, bottom,
  // right that decoded() reads.
  void setAnchor(uint32_t j, const std::vector<float>& box) {
    std::memcpy(&anchors[4 * size_t(j)], box.data(), 16);
  }
  // The order matters: ports 0 to 5 carry the encodings and ports 6 to 11 the logits of the same
  // maps. The refusal cases further down name their ports by it.
  zu::TensorVector inputs(zutest::LayerRig& rig) const {
    zu::TensorVector src;
    for (uint32_t i = 0; i < 6; ++i)
      src.pushBack(rig.tensor({1, 4 * kMaps[i].a, kMaps[i].h, kMaps[i].w}, encodings[i]));
    for (uint32_t i = 0; i < 6; ++i)
      src.pushBack(rig.tensor({1, columns * kMaps[i].a, kMaps[i].h, kMaps[i].w}, logits[i]));
    return src;
  }
  // Output names come before input names in the constructor. The anchor tensor is a local that
  // dies on return, so the tests count on the layer keeping the anchor values past its lifetime.
  zu::SsdLayer layer() const {
    zu::Tensor t;
    t.reuse(zutest::floatLayout({zu::kSsdAnchorCount, 4}));
    std::memcpy(t.data(), anchors.data(), anchors.size() * 4);
    return zu::SsdLayer(zutest::floatLayout({1, 12, 19, 19}), t, {"classes", "scores", "boxes"},
                        {"b1", "b2", "b3", "b4", "b5", "b6", "c1", "c2", "c3", "c4", "c5", "c6"});
  }

  uint32_t columns;
  std::vector<float> encodings[6], logits[6];
  std::vector<float> anchors;
};

struct Detections {
  std::vector<int32_t> classes;
  std::vector<float> scores, boxes;
};

// The layer reports 100 rows however few anchors scored well, so the expected shapes are the same
// for each scene.
Detections run(zu::ILayer& layer, const zu::TensorVector& src) {
  zu::TensorVector dst;
  layer.forward(src, dst);
  EXPECT_EQ(dst.size(), 3u);
  EXPECT_EQ(shapeOf(dst[0]->layout()), (std::vector<uint32_t>{1, 100}));
  EXPECT_EQ(dst[0]->layout().dataType(), uint32_t(zu::TENSOR_FIXED_32));
  EXPECT_EQ(shapeOf(dst[1]->layout()), (std::vector<uint32_t>{1, 100}));
  EXPECT_EQ(shapeOf(dst[2]->layout()), (std::vector<uint32_t>{1, 100, 4}));
  return {intsOf(*dst[0]), floatsOf(*dst[1]), floatsOf(*dst[2])};
}

float sigmoid(double x) { return float(1.0 / (1.0 + std::exp(-x))); }

// The decoded box from the box-coder formula in double precision.
std::vector<float> decoded(const std::vector<float>& a, const std::vector<float>& t) {
  // The first two encodings move the centre by tenths of the anchor's size, and the last two scale
  // height and width by exp(t / 5). The result is not clipped. In the second case below, height
  // 0.2 and encoding 1.5 move the centre from 0.5 to 0.5 + 0.15 * 0.2 = 0.53.
  const double ha = a[2] - a[0], wa = a[3] - a[1];
  const double yc = a[0] + ha / 2 + t[0] / 10 * ha, xc = a[1] + wa / 2 + t[1] / 10 * wa;
  const double h = std::exp(t[2] / 5) * ha, w = std::exp(t[3] / 5) * wa;
  return {float(yc - h / 2), float(xc - w / 2), float(yc + h / 2), float(xc + w / 2)};
}

void expectBox(const Detections& d, uint32_t row, const std::vector<float>& box,
               const char* why) {
  for (uint32_t k = 0; k < 4; ++k)
    EXPECT_NEAR(d.boxes[4 * row + k], box[k], 2e-6) << why << " coordinate " << k;
}

TEST(SsdLayer, DecodesAgainstTheAnchorsAndRanksBySigmoidScore) {
  SsdScene scene(2);
  struct Case {
    const char* why;
    uint32_t anchor;
    std::vector<float> box, encoding;
    uint32_t column;
    float logit;
  };
  // Anchors spread over all six maps; expected boxes from the formula above, clipped by hand.
  const std::vector<Case> cases = {
      {"centre moved by ty = 10", 5, {0.1f, 0.2f, 0.3f, 0.6f}, {10, 0, 0, 0}, 1, 4.0f},
      {"all four encodings", 1100, {0.4f, 0.4f, 0.6f, 0.5f}, {1.5f, -2.0f, 0.7f, -0.4f}, 2, 3.0f},
      {"zero encodings give the anchor", 1800, {0.2f, 0.7f, 0.25f, 0.9f}, {0, 0, 0, 0}, 1, 2.0f},
      {"last map", 1916, {0.5f, 0.05f, 0.95f, 0.3f}, {-1, 1, -0.5f, 0.5f}, 2, 1.0f},
  };
  // The anchors land in maps 0, 1, 2 and 5. Their decoded boxes lie inside the image, so the
  // unclipped formula applies, and the two boxes of each class do not overlap, so none is
  // suppressed.
  for (const Case& c : cases) {
    scene.setAnchor(c.anchor, c.box);
    for (uint32_t k = 0; k < 4; ++k) scene.encoding(c.anchor, k) = c.encoding[k];
    scene.logit(c.anchor, c.column) = c.logit;
  }
  zutest::LayerRig rig;
  zu::SsdLayer layer = scene.layer();
  const Detections d = run(layer, scene.inputs(rig));
  for (uint32_t r = 0; r < cases.size(); ++r) {
    const Case& c = cases[r];  // listed in descending logit
    EXPECT_EQ(d.classes[r], int32_t(c.column)) << c.why;
    EXPECT_FLOAT_EQ(d.scores[r], sigmoid(c.logit)) << c.why;
    expectBox(d, r, decoded(c.box, c.encoding), c.why);
  }
  // The first case by hand: ycenter 0.2 + 0.1 * 10 * 0.2 = 0.4.
  expectBox(d, 0, {0.3f, 0.2f, 0.5f, 0.6f}, "worked example");
  // Everything else scored 1 / (1 + exp(100)), which rounds to 0, and still fills the rows.
  for (uint32_t r = uint32_t(cases.size()); r < 100; ++r) {
    EXPECT_EQ(d.scores[r], 0.0f) << r;
    EXPECT_GE(d.classes[r], 1) << r;
  }
}

TEST(SsdLayer, ClipsToTheImageAndReportsBoxesOutsideIt) {
  SsdScene scene(1);
  // Encodings stay zero here, so the decoded box is the anchor. Clamping the second box coordinate
  // by coordinate would give 1, 1, 1, 1; the expected row is four zeros, and it keeps its rank by
  // score.
  scene.setAnchor(10, {-0.1f, 0.5f, 0.3f, 1.2f});   // sticks out: clipped
  scene.setAnchor(20, {1.5f, 1.5f, 1.8f, 1.9f});    // wholly outside: four zeros
  scene.logit(10, 1) = 1.0f;
  scene.logit(20, 1) = 0.0f;  // score 0.5
  zutest::LayerRig rig;
  zu::SsdLayer layer = scene.layer();
  const Detections d = run(layer, scene.inputs(rig));
  EXPECT_FLOAT_EQ(d.scores[0], sigmoid(1.0));
  expectBox(d, 0, {0.0f, 0.5f, 0.3f, 1.0f}, "clipped");
  EXPECT_EQ(d.scores[1], 0.5f);
  expectBox(d, 1, {0, 0, 0, 0}, "outside");
  for (float v : d.boxes) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
}

// Two anchors share one box. In class 1 the weaker one, score 0.88, must vanish, so the row after
// 0.95 is already 0.73 from the other classes.
TEST(SsdLayer, SuppressesWithinOneClassOnly) {
  SsdScene scene(4);
  const std::vector<float> box{0.3f, 0.3f, 0.6f, 0.6f};
  scene.setAnchor(100, box);
  scene.setAnchor(200, box);
  scene.logit(100, 1) = 3.0f;  // class 1: anchor 200 overlaps it completely and is dropped
  scene.logit(200, 1) = 2.0f;
  scene.logit(100, 3) = 1.0f;  // classes 3 and 4: the same box and score, both reported
  scene.logit(100, 4) = 1.0f;
  zutest::LayerRig rig;
  zu::SsdLayer layer = scene.layer();
  const Detections d = run(layer, scene.inputs(rig));
  EXPECT_FLOAT_EQ(d.scores[0], sigmoid(3.0));
  EXPECT_EQ(d.classes[0], 1);
  EXPECT_FLOAT_EQ(d.scores[1], sigmoid(1.0));
  EXPECT_FLOAT_EQ(d.scores[2], sigmoid(1.0));
  EXPECT_EQ(std::vector<int32_t>(d.classes.begin() + 1, d.classes.begin() + 3),
            (std::vector<int32_t>{3, 4}));
  for (uint32_t r = 3; r < 100; ++r) EXPECT_LT(d.scores[r], sigmoid(2.0)) << r;
}

TEST(SsdLayer, RefusesABatchAboveOne) {
  SsdScene scene(1);
  zutest::LayerRig rig;
  zu::SsdLayer layer = scene.layer();
  zu::TensorVector src = scene.inputs(rig);
  // The message prints width x height, depth and batch, the reverse of the shape's order: {2, 9,
  // 19, 0} reads [0x19,9,2]. The other eleven inputs stay valid, and the output vector must remain
  // empty.
  for (uint32_t batch : {2u, 7u}) {
    src[0] = rig.pool.take();
    src[0]->reuse(zutest::floatLayout({batch, 9, 19, 0}));
    zu::TensorVector dst;
    const zu::Exception e = thrown([&] { layer.forward(src, dst); });
    EXPECT_EQ(e.code(), zu::ZU_STATUS_INVALID_ARGUMENT);
    const std::string expected =
        "Actual source tensor layout [0x19,9," + std::to_string(int(batch)) +
        "]: batch mode isn't implemented.";
    EXPECT_EQ(std::string(e.message()), expected);
    EXPECT_TRUE(dst.empty());
  }
  // A layout without axes passes the batch check and fails on the box encodings' shape.
  src[0] = rig.pool.take();
  src[0]->reuse(zu::TensorLayout(zu::TENSOR_FLOAT_32, zu::TensorSize{}));
  zu::TensorVector dst;
  const zu::Exception e = thrown([&] { layer.forward(src, dst); });
  EXPECT_EQ(e.code(), zu::ZU_STATUS_ASSERTION);
  EXPECT_STREQ(e.message(), "Assertion failed: l.size().axisCount() == 4");
}

TEST(SsdLayer, RefusesHostileInputs) {
  SsdScene scene(2);
  zu::SsdLayer layer = scene.layer();
  struct Case {
    const char* why;
    uint32_t port;
    zutest::Shape shape;
    uint32_t type;
    uint32_t code;
    const char* message;  // null: not checked
  };
  // Each row spoils one port of a valid set. The three-axis shapes keep the usual element counts,
  // 25 being 5 * 5. With 3 columns per anchor, 21 logit channels mean 7 anchors instead of 6; 24
  // channels over 6 anchors mean 4 columns instead of 3; 28 encoding channels make 7 boxes instead
  // of 6.
  const std::vector<Case> cases = {
      {"box encodings of three axes", 2, {1, 24, 25}, zu::TENSOR_FLOAT_32,
       zu::ZU_STATUS_ASSERTION, "Assertion failed: l.size().axisCount() == 4"},
      {"class logits of three axes", 8, {1, 18, 25}, zu::TENSOR_FLOAT_32,
       zu::ZU_STATUS_ASSERTION,
       "Assertion failed: class_pred_6_tensors[i]->layout().size().axisCount() == 4"},
      {"encodings not in fours", 1, {1, 3, 3, 3}, zu::TENSOR_FLOAT_32, zu::ZU_STATUS_ASSERTION,
       "Assertion failed: (int)l.numElements() == new_shape[0] * new_shape[1] * new_shape[2]"},
      {"more encodings than anchors", 5, {1, 28, 1, 1}, zu::TENSOR_FLOAT_32,
       zu::ZU_STATUS_INVALID_ARGUMENT, nullptr},
      {"logits of another anchor count", 11, {1, 21, 1, 1}, zu::TENSOR_FLOAT_32,
       zu::ZU_STATUS_INVALID_ARGUMENT, nullptr},
      {"logits of another class count", 7, {1, 24, 10, 10}, zu::TENSOR_FLOAT_32,
       zu::ZU_STATUS_INVALID_ARGUMENT, nullptr},
      {"logits without a class column", 6, {1, 3, 19, 19}, zu::TENSOR_FLOAT_32,
       zu::ZU_STATUS_INVALID_ARGUMENT, nullptr},
      {"a second image in a later map", 3, {2, 24, 3, 3}, zu::TENSOR_FLOAT_32,
       zu::ZU_STATUS_INVALID_ARGUMENT, nullptr},
      {"integer encodings", 0, {1, 12, 19, 19}, zu::TENSOR_FIXED_32, zu::ZU_STATUS_UNSUPPORTED,
       nullptr},
      {"byte logits", 9, {1, 18, 3, 3}, zu::TENSOR_FIXED_8, zu::ZU_STATUS_UNSUPPORTED, nullptr},
  };
  for (const Case& c : cases) {
    zutest::LayerRig rig;
    zu::TensorVector src = scene.inputs(rig);
    src[c.port] = rig.pool.take();
    src[c.port]->reuse(zutest::floatLayout(c.shape, c.type));
    zu::TensorVector dst;
    const zu::Exception e = thrown([&] { layer.forward(src, dst); });
    EXPECT_EQ(e.code(), c.code) << c.why << ": " << e.message();
    if (c.message != nullptr) EXPECT_STREQ(e.message(), c.message) << c.why;
  }

  // Exactly twelve inputs, none missing.
  zutest::LayerRig rig;
  zu::TensorVector src = scene.inputs(rig);
  zu::TensorVector eleven, thirteen = src, withNull = src;
  for (uint32_t i = 0; i < 11; ++i) eleven.pushBack(src[i]);
  thirteen.pushBack(src[0]);
  withNull[4] = zu::PoolPtr<zu::Tensor>();
  for (const zu::TensorVector* v : {&eleven, &thirteen, &withNull}) {
    zu::TensorVector dst;
    EXPECT_EQ(thrown([&] { layer.forward(*v, dst); }).code(), zu::ZU_STATUS_INVALID_ARGUMENT);
  }

  // A layer without anchors, or with anchors of another count or type.
  zu::SsdLayer empty;
  zu::TensorVector dst;
  const zu::Exception noAnchors = thrown([&] { empty.forward(src, dst); });
  EXPECT_EQ(noAnchors.code(), zu::ZU_STATUS_ASSERTION);
  EXPECT_STREQ(noAnchors.message(), "Assertion failed: l.size().axisCount() == 3");
  // Building a layer from these anchors succeeds, and the refusal comes with forward(). The inputs
  // are the full valid set, so the anchors alone can cause it: 1916 rows is one short, and the
  // integer tensor has the right shape but the wrong type.
  zu::Tensor fewer, ints;
  fewer.reuse(zutest::floatLayout({1916, 4}));
  ints.reuse(zutest::floatLayout({1917, 4}, zu::TENSOR_FIXED_32));
  zu::SsdLayer shortLayer(zutest::floatLayout({1, 12, 19, 19}), fewer, {}, {});
  zu::SsdLayer intLayer(zutest::floatLayout({1, 12, 19, 19}), ints, {}, {});
  EXPECT_EQ(thrown([&] { shortLayer.forward(src, dst); }).code(), zu::ZU_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(thrown([&] { intLayer.forward(src, dst); }).code(), zu::ZU_STATUS_UNSUPPORTED);
}

// NaN is neither less nor greater than a number, which can upset clipping and sorting. Anchor 7
// has a good score and a NaN box and stays in row 0; anchor 8 has a NaN score, so anchor 9 takes
// the next row.
TEST(SsdLayer, NaNInputsGiveOrderedRowsInsideTheImage) {
  SsdScene scene(1);
  for (uint32_t k = 0; k < 4; ++k) scene.encoding(7, k) = kNaN;
  scene.logit(7, 1) = 5.0f;
  scene.logit(8, 1) = kNaN;
  scene.logit(9, 1) = 1.0f;
  zutest::LayerRig rig;
  zu::SsdLayer layer = scene.layer();
  const Detections d = run(layer, scene.inputs(rig));
  EXPECT_FLOAT_EQ(d.scores[0], sigmoid(5.0));
  expectBox(d, 0, {0, 0, 0, 0}, "a NaN box clips to the window's far corner: no area");
  EXPECT_FLOAT_EQ(d.scores[1], sigmoid(1.0));
  for (float v : d.boxes) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
  for (float s : d.scores) EXPECT_FALSE(std::isnan(s));  // the NaN score ranks below the 100
}

TEST(SsdLayer, RecordRoundTripsAndTheLoadedLayerDetectsAlike) {
  SsdScene scene(3);
  scene.logit(42, 2) = 2.0f;
  scene.encoding(42, 0) = 1.0f;
  scene.anchors[3] = 0.123456789f;
  const zu::SsdLayer layer = scene.layer();
  zu::SharedPtr<zu::ILayer> copy = zutest::roundTrip(layer);
  const zu::SsdLayer& loaded = static_cast<const zu::SsdLayer&>(*copy);
  ASSERT_EQ(loaded.anchors().layout().byteSize(), scene.anchors.size() * 4);
  EXPECT_EQ(std::memcmp(loaded.anchors().constData(), scene.anchors.data(),
                        scene.anchors.size() * 4),
            0);
  EXPECT_EQ(shapeOf(loaded.srcLayout()), (std::vector<uint32_t>{1, 12, 19, 19}));
  EXPECT_TRUE(loaded.dstLayout().matches(loaded.srcLayout()));

  zutest::LayerRig rig;
  zu::SsdLayer original = scene.layer();
  const Detections a = run(original, scene.inputs(rig));
  const Detections b = run(*copy, scene.inputs(rig));
  EXPECT_EQ(a.classes, b.classes);
  EXPECT_EQ(a.scores, b.scores);
  EXPECT_EQ(a.boxes, b.boxes);
  EXPECT_EQ(a.classes[0], 2);

  // The body: the version-0 header of [1, 12, 19, 19], the version-1 header of [1917, 4], the
  // anchors' bytes.
  const zutest::Bytes record = zutest::recordOf(layer);
  zutest::Bytes body = zutest::header0(0x04, 19, 19, 12);
  body.push_back(0x14);
  zutest::putLe(body, 1917, 3);
  zutest::putLe(body, 4, 3);
  // Zero padding brings the two headers to 32 bytes, so the anchors start at byte 32 of the body.
  // With 1917 * 16 bytes of anchors the body has 30704 bytes in all.
  body.resize(32, 0);
  for (float v : scene.anchors) zutest::putFloat(body, v);
  ASSERT_GT(record.size(), 8 + body.size());
  EXPECT_EQ(zutest::Bytes(record.begin() + 8, record.begin() + 8 + body.size()), body);

  // Every cut of the record fails to load.
  for (size_t cut : {size_t(8), size_t(20), size_t(8 + 16), size_t(8 + 32), size_t(8 + 32 + 100),
                     record.size() - 9})
  {
    zutest::RecordingStream in(zu::STREAM_MODE_INPUT,
                               zutest::Bytes(record.begin(), record.begin() + cut));
    EXPECT_EQ(thrown([&] { zu::loadLayer(in, 0); }).code(), zu::ZU_STATUS_READ_ERROR) << cut;
  }
}

TEST(SsdLayer, OutputsAreReusedAndOutliveTheLayer) {
  SsdScene scene(1);
  scene.logit(3, 1) = 1.0f;
  zutest::LayerRig rig;
  const zu::TensorVector src = scene.inputs(rig);
  zu::TensorVector dst;
  {
    // The layer lives only in this block, while dst and the rig stay outside it, so the reads
    // after the block show that the outputs do not depend on the layer.
    zu::SsdLayer layer = scene.layer();
    layer.forward(src, dst);
    const zu::Tensor* first = dst[0].get();
    layer.forward(src, dst);  // three tensors already there: written in place
    EXPECT_EQ(dst[0].get(), first);
  }
  EXPECT_FLOAT_EQ(dst[1]->constDataAs<float>()[0], sigmoid(1.0));
  EXPECT_EQ(dst[0]->constDataAs<int32_t>()[0], 1);
}

}  // namespace
