// The single-shot detection layer (decoding of 1917 anchors, sigmoid scores, selection of 100
// detections) beside the same pipeline built from the runtime's whole-tensor primitives, the
// route a port of the graph would take: channel-last transposes and concatenations, column-wise
// decoding, the decoded boxes tiled once per class and handed to the tensor form of the
// selection. Both run on one thread on the same inputs, and their outputs are checked equal
// byte for byte before timing. Arguments: the number of object classes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "zu_cnn/zu_non_max_suppression.h"
#include "zu_cnn/zu_ssd_layer.h"
#include "zu_cnn/zu_tensor_primitives.h"

namespace {

struct MapShape {
  uint32_t h, w, a;
};
// Cells times boxes gives 1083 + 600 + 150 + 54 + 24 + 6 = 1917 anchors. That total is written out
// as a literal in the anchor tensor's shape and the item counts, so a change here must be carried
// there too.
const MapShape kMaps[6] = {{19, 19, 3}, {10, 10, 6}, {5, 5, 6}, {3, 3, 6}, {2, 2, 6}, {1, 1, 6}};

// Deterministic per seed, so both routes and every run see the same values. The 32-bit state wraps
// by unsigned arithmetic; its top 24 bits divided by 2^23 lie in [0, 2), which becomes [-1, 1)
// before scale and offset.
std::vector<float> noise(size_t n, uint32_t seed, float scale, float offset) {
  std::vector<float> v(n);
  for (float& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = (float(seed >> 8) / float(1u << 23) - 1.0f) * scale + offset;
  }
  return v;
}

// Anchors of the usual grid: per cell, boxes of the map's scale at several aspect ratios.
std::vector<float> gridAnchors() {
  const float ratios[6] = {1.0f, 2.0f, 0.5f, 3.0f, 1.0f / 3.0f, 1.0f};
  std::vector<float> out;
  // Rows, then columns, then boxes within a cell: the order in which a channel-last map flattens,
  // so anchor n belongs to encoding n.
  for (uint32_t i = 0; i < 6; ++i) {
    const MapShape& m = kMaps[i];
    // Sizes are fractions of the image side: 0.1 for the first map, then 0.35, 0.5 and so on up to
    // 0.95.
    const float scale = i == 0 ? 0.1f : 0.2f + 0.15f * float(i);
    for (uint32_t y = 0; y < m.h; ++y)
      for (uint32_t x = 0; x < m.w; ++x)
        for (uint32_t a = 0; a < m.a; ++a) {
          const float cy = (float(y) + 0.5f) / float(m.h), cx = (float(x) + 0.5f) / float(m.w);
          const float r = std::sqrt(ratios[a]);
          // Ratio entry 5 repeats 1.0, so the sixth box is told apart by being 1.2 times larger.
          // The first map has three boxes per cell and stops at ratio 0.5.
          const float s = a == 5 ? scale * 1.2f : scale;
          // Corners are ymin, xmin, ymax, xmax. Width s * r over height s / r is the ratio, while
          // the area stays s squared; boxes near the border may reach outside [0, 1].
          out.insert(out.end(), {cy - s / r / 2, cx - s * r / 2, cy + s / r / 2, cx + s * r / 2});
        }
  }
  return out;
}

struct Setup {
  uint32_t classes;
  zu::TensorPool pool;
  zu::Tensor anchors;
  zu::TensorVector src;
  std::unique_ptr<zu::SsdLayer> layer;

  explicit Setup(uint32_t k) : classes(k) {
    const std::vector<float> grid = gridAnchors();
    anchors.reuse(zu::TensorLayout(zu::TENSOR_FLOAT_32, zu::TensorSize{1917, 4}));
    // Copies 1917 * 4 floats, so the grid must hold exactly as many boxes as the tensor shape
    // above.
    std::memcpy(anchors.data(), grid.data(), grid.size() * 4);
    layer.reset(new zu::SsdLayer(zu::TensorLayout(zu::TENSOR_FLOAT_32, zu::TensorSize{1, 12, 19, 19}),
                                 anchors, {"classes", "scores", "boxes"}, {}));
    // Inputs 0 to 5 are box encodings, 6 to 11 the class logits of the same maps. With 90 classes
    // the first map has 12 box channels and 91 * 3 = 273 logit channels, one logit per box being
    // extra to the classes.
    for (uint32_t i = 0; i < 12; ++i) {
      const MapShape& m = kMaps[i % 6];
      const uint32_t channels = (i < 6 ? 4 : k + 1) * m.a;
      zu::PoolPtr<zu::Tensor> t = pool.take();
      t->reuse(zu::TensorLayout(zu::TENSOR_FLOAT_32, zu::TensorSize{1, channels, m.h, m.w}));
      // Logits fall in about [-7, 1), so the sigmoid scores run from about 0.001 to 0.73.
      const std::vector<float> v = i < 6 ? noise(t->layout().elementCount(), i + 1, 1.0f, 0.0f)
                                         : noise(t->layout().elementCount(), i + 1, 4.0f, -3.0f);
      std::memcpy(t->data(), v.data(), v.size() * 4);
      src.pushBack(t);
    }
  }
};

zu::PoolPtr<zu::Tensor> take(zu::TensorPool& pool) { return pool.take(); }

// The pipeline through the primitives.
void primitiveRoute(Setup& s, zu::TensorVector& dst) {
  using zu::Tensor;
  using zu::TensorLayout;
  using zu::TensorSize;
  zu::TensorPool& pool = s.pool;
  const zu::TensorSize channelLast{0, 2, 3, 1};
  zu::TensorList parts;
  for (uint32_t i = 0; i < 6; ++i) {
    zu::PoolPtr<Tensor> t = take(pool);
    zu::tensor_transpose(*s.src[i], *t, channelLast);
    // Channel-last order puts the four values of a box side by side, so the map flattens to one
    // row per box: 19 * 19 * 12 / 4 = 1083 for the first.
    t->reshape(TensorLayout(zu::TENSOR_FLOAT_32,
                            TensorSize{1, t->layout().elementCount() / 4, 4}));
    parts.push_back(t);
  }
  zu::PoolPtr<Tensor> enc = take(pool), encT = take(pool);
  zu::tensor_concatenate(parts, *enc, 1, zu::kCpuContext);
  const uint32_t m = enc->axis(1);
  enc->reshape(TensorLayout(zu::TENSOR_FLOAT_32, TensorSize{m, 4}));
  // Turned to 4 x m so that splitting on axis 0 yields one tensor per coordinate.
  zu::tensor_transpose(*enc, *encT);
  zu::TensorList t4, a4;
  zu::tensor_split(*encT, t4, pool, 4, 0);
  zu::PoolPtr<Tensor> anchorT = take(pool);
  zu::tensor_transpose(s.anchors, *anchorT);
  zu::tensor_split(*anchorT, a4, pool, 4, 0);
  zu::PoolPtr<Tensor> wa = take(pool), ha = take(pool), yca = take(pool), xca = take(pool),
                      tmp = take(pool), w = take(pool), h = take(pool), yc = take(pool),
                      xc = take(pool);
  zu::tensor_sub(*a4[3], *a4[1], *wa);
  zu::tensor_sub(*a4[2], *a4[0], *ha);
  zu::tensor_mul(*ha, 0.5f, *tmp);
  zu::tensor_add(*a4[0], *tmp, *yca);
  zu::tensor_mul(*wa, 0.5f, *tmp);
  zu::tensor_add(*a4[1], *tmp, *xca);
  // Scaling happens in place on tensors derived from the transposed copies, leaving s.src
  // unchanged for the next iteration. The size terms must be scaled before their exponentials are
  // taken.
  zu::tensor_mul(*t4[0], 0.1f);
  zu::tensor_mul(*t4[1], 0.1f);
  zu::tensor_mul(*t4[2], 0.2f);
  zu::tensor_mul(*t4[3], 0.2f);
  zu::tensor_exp(*t4[3]);
  zu::tensor_mul(*t4[3], *wa, *w);
  zu::tensor_exp(*t4[2]);
  zu::tensor_mul(*t4[2], *ha, *h);
  // Centre = encoding * anchor size + anchor centre. For an anchor 0.2 high centred at 0.5, a raw
  // y encoding of 1 gives 0.1 * 0.2 + 0.5 = 0.52. tmp is reused, so each sum must be finished
  // before the next product.
  zu::tensor_mul(*t4[0], *ha, *tmp);
  zu::tensor_add(*tmp, *yca, *yc);
  zu::tensor_mul(*t4[1], *wa, *tmp);
  zu::tensor_add(*tmp, *xca, *xc);
  zu::TensorList rows(4);
  for (auto& r : rows) r = take(pool);
  zu::tensor_mul(*h, 0.5f, *tmp);
  zu::tensor_sub(*yc, *tmp, *rows[0]);
  zu::tensor_mul(*w, 0.5f, *tmp);
  zu::tensor_sub(*xc, *tmp, *rows[1]);
  // The far corner is the near corner plus the size, not centre plus half: the two can round
  // differently, and the outputs are compared byte for byte.
  zu::tensor_add(*rows[0], *h, *rows[2]);
  zu::tensor_add(*rows[1], *w, *rows[3]);
  zu::PoolPtr<Tensor> boxesT = take(pool), boxes = take(pool), tiled = take(pool);
  zu::tensor_concatenate(rows, *boxesT, 0, zu::kCpuContext);
  zu::tensor_transpose(*boxesT, *boxes);
  // The axis of length 1 is what the tiling repeats, giving every class its own copy of each box.
  boxes->reshape(TensorLayout(zu::TENSOR_FLOAT_32, TensorSize{1, m, 1, 4}));
  zu::tensor_tile(*boxes, *tiled, pool, 2, s.classes);

  zu::TensorList logits;
  for (uint32_t i = 0; i < 6; ++i) {
    zu::PoolPtr<Tensor> t = take(pool);
    zu::tensor_transpose(*s.src[6 + i], *t, channelLast);
    const uint32_t b = zu::kSsdBoxCounts[i];
    t->reshape(TensorLayout(zu::TENSOR_FLOAT_32,
                            TensorSize{1, b, t->layout().elementCount() / b}));
    logits.push_back(t);
  }
  zu::PoolPtr<Tensor> all = take(pool), scores = take(pool);
  zu::tensor_concatenate(logits, *all, 1, zu::kCpuContext);
  // Starting at 1 on the last axis drops column 0 of the k + 1 logits, leaving one score per class
  // to match the tiled boxes.
  zu::tensor_slice_range(*all, *scores, TensorSize{0, 0, 1},
                         TensorSize{1, all->axis(1), all->axis(2) - 1});
  // Sigmoid in four in-place steps, 1 / (1 + exp(-x)), whose order matters; a logit of 0 ends as
  // 0.5.
  zu::tensor_mul(*scores, -1.0f);
  zu::tensor_exp(*scores);
  zu::tensor_add(*scores, 1.0f);
  zu::tensor_reciprocal(*scores);
  const float window[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  zu::multi_class_non_max_suppr(*tiled, *scores, window, pool, dst);
}

// The layouts are compared first, so the byte count taken from a is valid for b as well. Being
// bitwise, the comparison tells 0.0 from -0.0.
bool sameBytes(const zu::Tensor& a, const zu::Tensor& b) {
  return a.layout().matches(b.layout()) &&
         std::memcmp(a.constData(), b.constData(), a.layout().byteSize()) == 0;
}

// Aborts the whole process on a mismatch, so no timing is reported for routes that compute
// different things.
void checkAgree(Setup& s) {
  zu::TensorVector a, b;
  s.layer->forward(s.src, a);
  primitiveRoute(s, b);
  for (uint32_t i = 0; i < 3; ++i)
    if (!sameBytes(*a[i], *b[i])) {
      std::fprintf(stderr, "layer and primitive route disagree on output %u\n", i);
      std::abort();
    }
}

void BM_SsdLayer(benchmark::State& state) {
  Setup s(uint32_t(state.range(0)));
  checkAgree(s);
  // Kept outside the loop so that its tensors carry over between iterations; setup and the
  // agreement check are likewise untimed.
  zu::TensorVector dst;
  for (auto _ : state) {
    s.layer->forward(s.src, dst);
    benchmark::DoNotOptimize(dst[1]->data());
  }
  // An item is one anchor, whatever the class count, so rates show directly how the cost per
  // anchor grows with classes.
  state.SetItemsProcessed(state.iterations() * 1917);
}

void BM_SsdPrimitiveRoute(benchmark::State& state) {
  Setup s(uint32_t(state.range(0)));
  checkAgree(s);
  zu::TensorVector dst;
  for (auto _ : state) {
    primitiveRoute(s, dst);
    benchmark::DoNotOptimize(dst[1]->data());
  }
  state.SetItemsProcessed(state.iterations() * 1917);
}

// Both benchmarks take the same class counts, so their rows can be compared pair by pair.
BENCHMARK(BM_SsdLayer)->Arg(1)->Arg(20)->Arg(90)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SsdPrimitiveRoute)->Arg(1)->Arg(20)->Arg(90)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
