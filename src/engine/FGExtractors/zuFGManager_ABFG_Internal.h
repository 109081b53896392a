// Helpers shared by the adaptive block model's units (not part of its interface).
#ifndef ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_ABFG_INTERNAL_H
#define ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_ABFG_INTERNAL_H

#include <cstdint>

#include <opencv2/core.hpp>

#include "FGExtractors/zuFGManager_ABFG.h"

namespace zu_abfg {

// A bound model: binding and records in place.
bool isBound(const zuFGManager_ABFG* m);
uint32_t now(const zuFGManager_ABFG* m);
// Engine milliseconds since start (modulo 2^32).
uint32_t since(const zuFGManager_ABFG* m, uint32_t start);
// An image of this size and kind whose rows carry the engine's padding.
bool isImage(const ZuImage* img, int w, int h, int depth, int channels);
// An OpenCV view of an image's pixels (no copy).
cv::Mat mat(const ZuImage* img);
ZuImage* gridImage(zuGrid* g);
// The engine's module in a slot, reached through the per-frame storage; null when absent.
void* engineModule(zuAllData* data, int slot);

inline uint8_t* row8(const ZuImage* img, int y) {
  return reinterpret_cast<uint8_t*>(img->imageData) + static_cast<ptrdiff_t>(y) * img->widthStep;
}
inline uint16_t* row16(const ZuImage* img, int y) {
  return reinterpret_cast<uint16_t*>(row8(img, y));
}
// Pixels of group gx of a row that lie inside the image (0..16).
inline int lanesInside(int width, int gx) {
  const int n = width - gx * kZuABFGLanes;
  return n < 0 ? 0 : (n > kZuABFGLanes ? kZuABFGLanes : n);
}
inline zuABFGGroup* groupAt(const zuABFGRecordGrid* grid, int y, int gx) {
  return grid->records + static_cast<ptrdiff_t>(y) * (grid->stride / kZuABFGLanes) + gx;
}

// Lane l of codeword src into dst, every field.
inline void copyCodewordLane(zuABFGCodeword& d, const zuABFGCodeword& s, int l) {
  d.code[l] = s.code[l];
  d.c0[l] = s.c0[l];
  d.c1[l] = s.c1[l];
  d.c2[l] = s.c2[l];
  d.matchedTime[l] = s.matchedTime[l];
  d.idleTime[l] = s.idleTime[l];
  d.hits[l] = s.hits[l];
  d.tolerance[l] = s.tolerance[l];
  d.flags[l] = s.flags[l];
}

}  // namespace zu_abfg

#endif  // ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_ABFG_INTERNAL_H
