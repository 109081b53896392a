// zuSceneModel: the model of expected object sizes at each place of the internal frame, owned by
// the per-frame storage and created at every video format. The host describes the scene by up to
// ten reference rectangles (percent of the frame), the camera view and the field of view; a fit
// turns them into per-pixel grids of expected width and height:
//   row model      (camera view 2, field of view 0 or 1): gridTop / gridBottom, interpolated
//                  along rows through two or more rectangles;
//   radial model   (camera view 1, field of view 2): gridWidth / gridHeight, interpolated by the
//                  distance from a centre and turned to each pixel's direction;
//   constant model (camera view 0 or 1 otherwise): one rectangle everywhere;
//   none           (camera view 2, field of view 2).
// The perspective mode picks the source: 1 the host's rectangles, 2 a built-in preset (row model
// only), anything else no model.
//
// The reference rectangles and the two user values are mirrored in the settings, so a new video
// format (which re-creates the model) refits from them. The record also keeps an 8-bit size map
// at the internal size, the expected object size at each pixel (0 without a model), which the
// storage's motion update reads while the model is valid.
//
// Queries: expected sizes at a point, for a box and under a mask; how well boxes fit the expected
// object; distances and speeds in expected sizes. Each returns -2 for a null model or a required
// output and 0 while the model is not fitted; an expected size at most 0 or two reference rows
// at the same height give 0 with the outputs untouched. Camera view 0 reads its constant grids.
#ifndef ZU_ENGINE_OBJECTDETECTION_ZUSCENEMODEL_H
#define ZU_ENGINE_OBJECTDETECTION_ZUSCENEMODEL_H

#include <cstdint>

#include "CommonClasses/zuRect.h"
#include "zuAllData.h"
#include "zuEngineResult.h"
#include "zuImage.h"
#include "zuengine/zuEnginePropertyValues.h"

struct zuBlob;
struct zuObject;

enum { kZuSceneModelRects = 10 };

// A fitted rectangle in pixels of the internal frame.
struct zuSceneModelRect {
  int32_t x, y, width, height;
};

struct zuSceneModel {
  zuAllData* allData;
  ZuImage* gridTop;     // 16U, 2 channels: (width, height) of an object whose top edge is here
  ZuImage* gridBottom;  // 16U, 2 channels: the same for an object whose bottom edge is here
  ZuImage* gridWidth;   // 16U: expected width of an object centred here
  ZuImage* gridHeight;  // 16U: expected height of an object centred here
  iRegion references[kZuSceneModelRects];  // as the host gave them, percent of the frame
  int32_t referenceCount;                  // 0 .. 10
  iRegion fitted[kZuSceneModelRects];      // what the last fit used
  zuSceneModelRect fittedPixels[kZuSceneModelRects];
  int32_t fittedCount;
  int32_t valid;       // 1 while the last fit succeeded
  float userValueA;    // hidden property 1119, raw float of the cell
  float userValueB;    // hidden property 1120, raw float of the cell
  ZuImage* sizeMap;    // 8U expected object size per pixel, internal size
};

// A zeroed model into *model. 1; -2 null address; -4 out of memory.
zuEngineResult zuSceneModel_Create(zuSceneModel** model);
// Images and record; *model = null. 1, also for a null address or model.
zuEngineResult zuSceneModel_Release(zuSceneModel** model);
// Binds the instance data, (re)creates the zeroed grids and the size map at the internal size,
// forgets the references and the user values, then fits. 1 when the fit returned 1, else 0;
// -2 null; -4 when an image cannot be created.
zuEngineResult zuSceneModel_SetVideoFormat(zuSceneModel* model, zuAllData* data);
// 1 when the last fit succeeded, else 0 (also for null).
int zuSceneModel_IsValid(const zuSceneModel* model);
// Refits from the perspective mode, camera view, field of view and the references. 1 on success
// or when the settings ask for no model (then valid is 0); 0 when a fit fails; -2 null.
zuEngineResult zuSceneModel_Fit(zuSceneModel* model);
// Forgets the references, the fit and the grid values. 1; -2 null.
zuEngineResult zuSceneModel_Reset(zuSceneModel* model);

// Array property 1116 (iRegion elements).
// Keeps the first min(count, 10) elements and refits: 1 when the fit returned 1, else 0;
// -2 null model or elements; -1 negative count, or a kept element that is not finite with
// 0 <= left < right <= 100 and 0 <= top < bottom <= 100 (nothing is kept then).
zuEngineResult zuSceneModel_ArrayProperty_Set(zuSceneModel* model, const iRegion* elements,
                                              int count);
// Copies min(capacity, referenceCount) elements, *count = that number. 1; -2 null; -1 capacity < 1.
zuEngineResult zuSceneModel_ArrayProperty_Get(const zuSceneModel* model, iRegion* buffer,
                                              int capacity, int* count);
// One element. 1; -2 null; -1 index out of range.
zuEngineResult zuSceneModel_ArrayProperty_GetById(const zuSceneModel* model, int index,
                                                  iRegion* element);
// *size = referenceCount. 1; -2 null.
zuEngineResult zuSceneModel_ArrayProperty_GetSize(const zuSceneModel* model, int* size);
// One uncleared iRegion from the memory pool for id 1116. 1; 0 pool failure; -2 null; -6 other id.
zuEngineResult zuSceneModel_CreatePropertyValue(const zuSceneModel* model, int id, void** value);
// Frees a value made above and clears the pointer. 1; -2 null; -6 other id.
zuEngineResult zuSceneModel_ReleasePropertyValue(int id, void** value);

// Hidden properties 1119 and 1120 (which 1119 or 1120 by id): the raw float of the cell. Set
// refuses a non-finite value with -1 and refits (1 when the fit returned 1, else 0); -2 null;
// -6 other id.
zuEngineResult zuSceneModel_SetUserValue(zuSceneModel* model, int id, float value);
zuEngineResult zuSceneModel_GetUserValue(const zuSceneModel* model, int id, float* value);

// ---- queries (boxes are x, y, width, height in internal pixels) ----

// Bottom-grid and top-grid (width, height) at the point, clamped into the frame; each output
// optional. 1; 0 without row grids.
zuEngineResult zuSceneModel_GetGridValues(const zuSceneModel* model, int x, int y, float* bottomW,
                                          float* bottomH, float* topW, float* topH);
// Expected width and height at a point / for a box / mean under an 8-bit mask of the internal
// size (-1 for another mask). Outputs start at 1.0; 1.
zuEngineResult zuSceneModel_GetExpectedSizeAtPoint(const zuSceneModel* model, int x, int y,
                                                   float* width, float* height);
zuEngineResult zuSceneModel_GetExpectedSize(const zuSceneModel* model, const ZuRect* box,
                                            float* width, float* height);
zuEngineResult zuSceneModel_GetAverageExpectedSize(const zuSceneModel* model, const ZuImage* mask,
                                                   float* width, float* height);
// How far the box is from the expected shape at its bottom row, 0 .. 1. 1; 0 for a null output
// or missing grids (the fit is not tested).
zuEngineResult zuSceneModel_ShapeMismatch(const zuSceneModel* model, const ZuRect* box,
                                          float* mismatch);
// How much worse the union of the two boxes fits than the boxes (negative: one object). 1; 0 in
// a model without one.
zuEngineResult zuSceneModel_MergeScore(const zuSceneModel* model, const ZuRect* a, const ZuRect* b,
                                       float* score);
// flag = 1 when the merge score is negative. The merge score's result.
zuEngineResult zuSceneModel_CanMerge(const zuSceneModel* model, const ZuRect* a, const ZuRect* b,
                                     int* flag);
// Share of A in the union of A and B, or -1 when the union is larger than the merge scale of the
// common data allows or A and B fill less than 15 % of it. 1.
zuEngineResult zuSceneModel_MergeRatio(const zuSceneModel* model, const ZuRect* a, const ZuRect* b,
                                       float* ratio);
// Distance of two boxes: scaled by expected widths in the row model, in pixels, or in expected
// sizes for camera view 1. 1.
zuEngineResult zuSceneModel_GetBoxDistance(const zuSceneModel* model, const ZuRect* a,
                                           const ZuRect* b, float* distance);
// Distance of two boxes in expected object sizes, the scale changing linearly between them. 1.
zuEngineResult zuSceneModel_GetNormalizedDistance(const zuSceneModel* model, const ZuRect* a,
                                                  const ZuRect* b, float* distance);
// Expected object sizes per second the object moved over its last second of path. 1.
zuEngineResult zuSceneModel_GetNormalizedSpeed(const zuSceneModel* model, const zuObject* object,
                                               float* speed);
// Width and height of one blob, or of the union of two, over the expected size there. 1; 0 (and
// -1, -1) without a blob or in a model without one.
zuEngineResult zuSceneModel_GetRelativeSize(const zuSceneModel* model, const zuBlob* a,
                                            const zuBlob* b, float* widthRatio,
                                            float* heightRatio);
// The ground point of an image point: (0, 0) for every point. 1; -2 null output.
zuEngineResult zuSceneModel_ImageToGround(ZuPoint* ground, const zuSceneModel* model, int x, int y,
                                          int flag);

// The fits, for the model's own tests. Each works on the fitted rectangles and the grids.
zuEngineResult zuSceneModel_FitRows(zuSceneModel* model);
zuEngineResult zuSceneModel_FitRadial(zuSceneModel* model);
zuEngineResult zuSceneModel_FitConstant(zuSceneModel* model);
zuEngineResult zuSceneModel_FitRing(ZuImage* gridWidth, ZuImage* gridHeight, int cx, int cy,
                                    const zuSceneModelRect& a, const zuSceneModelRect& b,
                                    bool first, bool last);
// The box of rectangle r turned by the angle with sine s and cosine c about the origin.
zuSceneModelRect zuSceneModel_TurnedSize(const zuSceneModelRect& r, double s, double c);

#endif  // ZU_ENGINE_OBJECTDETECTION_ZUSCENEMODEL_H
