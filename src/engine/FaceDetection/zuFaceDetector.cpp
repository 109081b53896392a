/*
 * Finds faces in the current frame and keeps them as an array of iFace records that callers read
 * through the array functions. Process empties the array and follows one of two paths: method 0
 * searches the head area of each confirmed object and gives the face that object's id, with a skin
 * colour search as a fallback for persons; method 1 searches one region and follows the boxes over
 * frames to give them ids. Both paths share detectIn, the box scaling and AddFaces, which drops
 * boxes that leave the frame. The settings are reached through the bound zuAllData, so
 * SetVideoFormat must come before Process and the property calls.
 */
#include "FaceDetection/zuFaceDetector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "FaceDetection/zuFaceDetectorLbp.h"
#include "ObjectDetection/zuObject.h"
#include "ObjectDetection/zuSceneModel.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngineManager_Results.h"
#include "zuPropertyCell.h"
#include "zuPropertyValues.h"
#include "zuengine/zuEngineProperties.h"
#include "zuengine/zuEnginePropertyValues.h"
#include "zu_core/zu_memory_pool.h"

namespace {

// The value of prop2311 that selects the LBP cascade; 1 and 2 select the NPD detector with the
// model of that number.
constexpr int kDetectorLbp = 0;
constexpr int kClassPerson = 2;
constexpr int kSceneModelFeature = 8;
// The cascade call returns rectangles without a score, so its faces get this fixed confidence;
// skin squares get the lower one below.
constexpr int kLbpConfidence = 75;
constexpr int kSkinConfidence = 50;
constexpr float kBoxScaleMax = 100000.0f;  // 1000 times: no face of 20 pixels fits beyond it
constexpr float kSizePercentMax = 100.0f;

// Null until SetVideoFormat has bound the module; the callers turn that into ZU_RESULT_NULL.
zuInputData* settingsOf(const zuFaceDetector* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

void emptyFaces(zuFaceDetector* module) {
  if (module->faces != nullptr) zuDynArray_SetCount(module->faces, 0);
}

// Ids start at 1 because id 0 marks a track that has not been given one.
void resetTracks(zuFaceTrackState* state) {
  if (state->tracks != nullptr) zuDynArray_SetCount(state->tracks, 0);
  state->nextId = 1;
}

// Callers change the track through this pointer and fetch it anew after the array has grown or
// shrunk.
zuFaceTrack* trackAt(const zuDynArray* tracks, int i) {
  void* p = nullptr;
  zuDynArray_GetAt(tracks, i, &p);
  return static_cast<zuFaceTrack*>(p);
}

// A header over rect of an 8-bit image (no copy). The rectangle lies inside the image.
ZuImage subImage(const ZuImage* image, const ZuRect& rect) {
  // The row step stays that of the parent, so each row of the header skips the parent's pixels
  // outside rect. The header is valid as long as the parent's pixels are.
  ZuImage header = *image;
  header.roi = nullptr;
  header.width = rect.width;
  header.height = rect.height;
  header.imageData = image->imageData + static_cast<ptrdiff_t>(rect.y) * image->widthStep +
                     static_cast<ptrdiff_t>(rect.x) * image->nChannels;
  header.imageDataOrigin = header.imageData;
  header.imageSize = image->widthStep * rect.height;
  return header;
}

bool isGray8(const ZuImage* image) {
  return image != nullptr && image->imageData != nullptr && image->depth == IPL_DEPTH_8U &&
         image->nChannels == 1 && image->width > 0 && image->height > 0;
}

// The matrix shares the image's pixels, so OpenCV results written to it land in the image.
cv::Mat matOf(ZuImage* image) {
  return cv::Mat(image->height, image->width, CV_8UC(image->nChannels), image->imageData,
                 static_cast<size_t>(image->widthStep));
}

// The faces one detector finds in a search image, with their confidences, and the factor the
// boxes are scaled by before the box scale (1.0 for the LBP cascade, 1.1 for NPD).
struct Found {
  std::vector<ZuRect> rects;
  // Runs parallel to rects: entry i belongs to rectangle i.
  std::vector<int> confidences;
  double preFactor = 1.0;
};

// Runs the detector that prop2311 selects on one search image; the boxes are relative to that
// image. The scale factor goes to the LBP cascade alone, and a detector number other than 0, 1 or
// 2 finds nothing.
Found detectIn(zuFaceDetector* module, const zuInputData* s, const ZuImage* image,
               double scaleFactor, int minSide, int maxSide) {
  Found found;
  if (s->prop2311 == kDetectorLbp) {
    if (module->lbp != nullptr)
      zuFaceDetectorLbp_Detect(module->lbp, image, &found.rects, scaleFactor, s->prop2310, minSide,
                               minSide, maxSide, maxSide, 0);
    found.confidences.assign(found.rects.size(), kLbpConfidence);
  } else if (s->prop2311 == 1 || s->prop2311 == 2) {
    // The model is brought in line at each search, so a changed setting takes effect without a
    // separate call.
    zuFaceDetector_SyncNpdModel(module, s->prop2311);
    std::vector<zuNpdDetection> detections;
    zuFaceDetectorNpd_Detect(&module->npd, reinterpret_cast<const uint8_t*>(image->imageData),
                             image->width, image->height, image->widthStep, &detections, minSide,
                             maxSide, s->prop2312, 1.0, 0);
    zuFaceDetector_GroupNpdDetections(detections, s->prop2310, &found.rects, &found.confidences);
    found.preFactor = 1.1;
  }
  return found;
}

// The setting is in percent: the default 200 doubles the box sides.
double boxFactor(const zuInputData* s) {
  return static_cast<double>(s->faceDetectorBboxScale) / 100.0;
}

// Method 1: faces in the region, followed from frame to frame.
zuEngineResult detectInRegion(zuFaceDetector* module) {
  zuAllData* data = module->allData;
  const zuInputData* s = data->inputData;
  ZuImage* gray = nullptr;
  if (zuCommonStorage_GetInputGrayImage(data, &gray) != ZU_RESULT_OK || !isGray8(gray))
    return ZU_RESULT_OK;
  const ZuRect region =
      zuFaceDetector_RegionToRect(s->faceDetectorRegion, gray->width, gray->height);
  Found found;
  // An empty region skips the search but not the tracking below, so the tracks still count a
  // missed frame and expire.
  if (region.width > 0 && region.height > 0) {
    const ZuImage scanned = subImage(gray, region);
    // The size limits are percentages of the region's shorter side: 640 x 480 with 1 and 20 gives
    // faces of 4 to 96 pixels.
    const int m = std::min(region.width, region.height);
    found = detectIn(module, s, &scanned, 1.2, m * s->faceDetectorMinSize / 100,
                     m * s->faceDetectorMaxSize / 100);
  }
  // Scaled before tracking, so the tracks hold and compare the enlarged boxes. With scale 200 and
  // the NPD factor 1.1, a side of 20 becomes 44.
  zuFaceDetector_ScaleBoxes(&found.rects, boxFactor(s) * found.preFactor);
  std::vector<ZuRect> boxes;
  std::vector<int> ids, confidences;
  const zuEngineResult r = zuFaceDetector_TrackFaces(&module->tracking, found.rects,
                                                     found.confidences, &boxes, &ids, &confidences);
  emptyFaces(module);
  // The tracks are in region coordinates; the region's origin is added here, when the faces are
  // written.
  const zuEngineResult added = zuFaceDetector_AddFaces(module->faces, boxes, ids, confidences,
                                                       region.x, region.y, gray->width,
                                                       gray->height);
  return r == ZU_RESULT_OK && added == ZU_RESULT_OK ? ZU_RESULT_OK : ZU_RESULT_FAIL;
}

// The skin test of one pixel of the colour image (Y, Cr, Cb): the integer BT.601 conversion to
// RGB (U = Cb, V = Cr), each channel kept modulo 256, then the skin rule.
bool isSkin(int y, int cr, int cb) {
  // Masking wraps out-of-range values instead of clipping them: Y 255 with neutral Cr and Cb gives
  // 278, which becomes 22, so a white pixel fails the test of red above 95.
  const int r = ((298 * (y - 16) + 409 * (cr - 128) + 128) >> 8) & 255;
  const int g = ((298 * (y - 16) - 100 * (cb - 128) - 208 * (cr - 128) + 128) >> 8) & 255;
  const int b = ((298 * (y - 16) + 516 * (cb - 128) + 128) >> 8) & 255;
  // Red must lead clearly: (200, 140, 110) passes, while (100, 90, 80) fails because red exceeds
  // green by just 10.
  return r > g && r > b && r > 95 && g > 40 && b > 20 && r - g > 15 && (g <= b || r - b > 15);
}

// The frame sizes of one method-0 frame: input W x H, internal iw x ih.
struct Sizes {
  int W, H, iw, ih;
};

// One (width, height) pair of a 16-bit two-channel scene grid at (column, row), both capped.
void gridAt(const ZuImage* grid, int column, int row, int* width, int* height) {
  // The cap lets callers pass a position just past the frame, such as the row below a box that
  // touches the bottom edge; it reads the last cell.
  column = std::max(0, std::min(column, grid->width - 1));
  row = std::max(0, std::min(row, grid->height - 1));
  const char* line = grid->imageData + static_cast<ptrdiff_t>(row) * grid->widthStep;
  // Width and height are interleaved, so a cell takes two 16-bit values.
  const uint16_t* p = reinterpret_cast<const uint16_t*>(line) + 2 * column;
  *width = p[0];
  *height = p[1];
}

bool isSceneGrid(const ZuImage* grid) {
  return grid != nullptr && grid->imageData != nullptr && grid->depth == IPL_DEPTH_16U &&
         grid->nChannels == 2 && grid->width > 0 && grid->height > 0;
}

// The skin square of one head area (relative to it), when the skin pixels form one.
bool skinSquare(zuAllData* data, const zuObject* object, const ZuRect& head,
                const ZuImage* color, const Sizes& z, const zuSceneModel* scene, int minSide,
                int maxSide, ZuRect* square) {
  // Marks skin-coloured foreground pixels of the head in the shared work image at internal size,
  // closes small gaps, and takes the largest acceptable contour as the face. The result is a
  // square in input pixels relative to the head area.
  zuCommonData* c = data->commonData;
  ZuImage* scratch = c->work8U1;
  const ZuImage* fg = c->fgMask;
  // The rows and columns below are computed from the internal size, so both images must have
  // exactly that size.
  if (!isGray8(scratch) || !isGray8(fg) || scratch->width != z.iw || scratch->height != z.ih ||
      fg->width != z.iw || fg->height != z.ih)
    return false;
  int64_t count = 0;
  for (int y = head.y; y < head.y + head.height; ++y) {
    // Maps an input row to its internal row: with H = 1080 and ih = 270, row 400 reads row 100.
    // The product is formed in 64 bits.
    const int iy = static_cast<int>(static_cast<int64_t>(y) * z.ih / z.H);
    const uint8_t* fgRow = reinterpret_cast<const uint8_t*>(fg->imageData) + iy * fg->widthStep;
    uint8_t* skinRow = reinterpret_cast<uint8_t*>(scratch->imageData) + iy * scratch->widthStep;
    const uint8_t* px = reinterpret_cast<const uint8_t*>(color->imageData) + y * color->widthStep;
    for (int x = head.x; x < head.x + head.width; ++x) {
      const int ix = static_cast<int>(static_cast<int64_t>(x) * z.iw / z.W);
      if (fgRow[ix] == 0) continue;
      const uint8_t* p = px + 3 * x;
      if (!isSkin(p[0], p[1], p[2])) continue;
      // Counts input pixels, not marked ones: several input pixels can mark the same internal
      // pixel, and the limit below is in input pixels too.
      ++count;
      skinRow[ix] = 255;
    }
  }
  // Skin must cover more than a quarter of the smallest allowed face: with minSide 20, more than
  // 100 pixels.
  if (count <= static_cast<int64_t>(minSide) * minSide / 4) return false;

  // The head area in internal pixels. Intersecting it with the internal frame keeps the matrix
  // view below inside the image.
  const ZuRect inner = zuRect_Intersect(
      ZuRect{head.x * z.iw / z.W, head.y * z.ih / z.H, head.width * z.iw / z.W,
             head.height * z.ih / z.H},
      ZuRect{0, 0, z.iw, z.ih});
  if (inner.width < 1 || inner.height < 1) return false;
  // A view, not a copy: the next two steps rewrite the work image in place.
  cv::Mat area = matOf(scratch)(cv::Rect(inner.x, inner.y, inner.width, inner.height));
  // Dilating and then eroding closes narrow gaps, so that a face broken up by single missing
  // pixels gives one contour. The empty matrix stands for OpenCV's default 3 x 3 element.
  cv::dilate(area, area, cv::Mat());
  cv::erode(area, area, cv::Mat());
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(area, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);

  const ZuImage* top = scene != nullptr ? scene->gridTop : nullptr;
  const ZuImage* bottom = scene != nullptr ? scene->gridBottom : nullptr;
  // The scene sizes are used when both grids are usable; otherwise the contour's own size decides.
  const bool useScene = isSceneGrid(top) && isSceneGrid(bottom);
  int bestArea = 0, radius = 0;
  cv::Rect best;
  for (const std::vector<cv::Point>& contour : contours) {
    // The area of a contour runs through pixel centres, so a single pixel or a thin line has area
    // 0 and cannot win below.
    const int a = static_cast<int>(std::fabs(cv::contourArea(contour)));
    // A contour must beat the best accepted one. Those refused further down do not raise bestArea,
    // so a smaller contour can still be chosen.
    if (a <= bestArea) continue;
    const cv::Rect b = cv::boundingRect(contour);
    int r = 0;
    if (!useScene) {
      // Without a scene model the radius is half the longer side in input pixels: a contour of 30
      // x 40 gives 20. The lower limit of 1 covers tiny contours.
      const int wc = b.width * z.W / z.iw, hc = b.height * z.H / z.ih;
      r = std::max(wc, hc) < 4 ? 1 : std::max(wc, hc) / 2;
    } else {
      // The contour's middle column in internal coordinates; the top grid is read at the contour's
      // top and the bottom grid below the object's box.
      const int column = inner.x + b.x + b.width / 2;
      int topWidth = 0, topHeight = 0, bottomWidth = 0, bottomHeight = 0;
      gridAt(top, column, inner.y + b.y, &topWidth, &topHeight);
      const ZuRect& box = object->smoothedBox;
      gridAt(bottom, column, box.y + box.height, &bottomWidth, &bottomHeight);
      // The contour must lie near the middle of the head area: with a width of 40, fewer than 10
      // columns away.
      const bool centred = std::abs(column - (inner.x + inner.width / 2)) < inner.width / 4;
      // The object's height must fit the size expected at its top, or its width the one expected
      // at its bottom. With an expected height of 80, boxes from 61 to 99 pass. An expected size
      // of 0 fits nothing.
      const bool sized = std::abs(box.height - topHeight) < topHeight / 4 ||
                         std::abs(box.width - bottomWidth) < bottomWidth / 2;
      if (!centred || !sized) continue;
      // A quarter of the larger expected width, in input pixels: 60 internal pixels at twice the
      // resolution give 30, a square of side 60.
      r = std::max(topWidth * z.W / z.iw, bottomWidth * z.W / z.iw) / 4;
    }
    bestArea = a;
    radius = r;
    best = b;
  }
  if (bestArea == 0) return false;
  // The square is centred on the contour's middle column and a quarter of the way down its height,
  // since the lower part of the skin area may reach below the face.
  const int side = 2 * radius;
  // The limit of at least 1 rejects an empty square even when the minimum size is 0.
  if (side < std::max(minSide, 1) || side > maxSide) return false;
  *square = ZuRect{best.x * z.W / z.iw + (best.width * z.W / z.iw) / 2 - radius,
                   best.y * z.H / z.ih + (best.height * z.H / z.ih) / 4 - radius, side, side};
  return true;
}

// Method 0: faces in the head areas of the confirmed objects.
zuEngineResult detectOnObjects(zuFaceDetector* module) {
  zuAllData* data = module->allData;
  const zuInputData* s = data->inputData;
  zuCommonData* c = data->commonData;
  zuSceneModel* scene = nullptr;
  // The scene model is optional: without it skinSquare falls back to the contour's size.
  if (zuCommonStorage_GetSceneModelFor(data, kSceneModelFeature, &scene) != ZU_RESULT_OK)
    scene = nullptr;
  ZuImage* gray = nullptr;
  if (zuCommonStorage_GetInputGrayImage(data, &gray) != ZU_RESULT_OK || !isGray8(gray))
    return ZU_RESULT_OK;
  if (s->faceDetectorMode != 1) return ZU_RESULT_OK;
  ZuImage* color = nullptr;
  // The color image must match the gray one in size because the same head coordinates index both.
  if (zuCommonStorage_GetInputColorImage(data, &color) != ZU_RESULT_OK || color == nullptr ||
      color->imageData == nullptr || color->depth != IPL_DEPTH_8U || color->nChannels != 3 ||
      color->width != gray->width || color->height != gray->height)
    return ZU_RESULT_OK;
  const Sizes z{gray->width, gray->height, c->internalWidth, c->internalHeight};
  if (z.iw < 1 || z.ih < 1 || c->objectList == nullptr) return ZU_RESULT_OK;
  const ZuRect region = zuFaceDetector_RegionToRect(s->faceDetectorRegion, z.W, z.H);
  // The limits here are percentages of the whole frame's shorter side, not of the region's: 1920 x
  // 1080 with 1 and 20 gives 10 to 216.
  const int m = std::min(z.W, z.H);
  const int minSide = m * s->faceDetectorMinSize / 100;
  const int maxSide = m * s->faceDetectorMaxSize / 100;
  // Cleared once per frame, before the first object's skin search marks it.
  if (isGray8(c->work8U1)) cvSetZero(c->work8U1);

  int count = 0;
  zuObjectList_GetCount(c->objectList, &count);
  zuEngineResult result = ZU_RESULT_OK;
  for (int i = 0; i < count; ++i) {
    zuObject* o = nullptr;
    if (zuObjectList_GetAt(c->objectList, i, &o) != ZU_RESULT_OK || o == nullptr) continue;
    if ((o->flags & kZuObjectConfirmed) == 0 || o->suspect != 0) continue;
    // The face carries the object's id. With prop471 set it is the output id, and ZU_RESULT_FAIL
    // from the map keeps the object's own id.
    int faceId = o->id;
    if (s->prop471 != 0) {
      int outputId = 0;
      const zuEngineResult found =
          zuEngineManager_GetOutputId(data->outputData->idMap, o->id, &outputId);
      if (found == ZU_RESULT_OK)
        faceId = outputId;
      else if (found != ZU_RESULT_FAIL)
        return result;  // the id map cannot be read
    }
    const ZuRect& b = o->smoothedBox;
    // Object boxes are in internal pixels and the search runs on the input image, so the box is
    // scaled first.
    const int x = b.x * z.W / z.iw, w = b.width * z.W / z.iw;
    const int y0 = b.y * z.H / z.ih, h0 = b.height * z.H / z.ih;
    // The head area starts k above the box and reaches 30 percent of the height into it. A box 100
    // wide and 300 high at row 200 gives k = 50 and an area of 140 rows from row 150.
    const int k = std::min(w, h0) / 2;
    const ZuRect head = zuRect_Intersect(ZuRect{x, y0 - k, w, k + h0 * 30 / 100}, region);
    if (head.width <= 0 || head.height <= 0) continue;

    const ZuImage search = subImage(gray, head);
    // The limits are narrowed to the head: for a head 100 wide, 10 to 216 becomes 12 to 100.
    const int headMin = std::max(minSide, head.width * 12 / 100);
    const int headMax = std::min(maxSide, head.width);
    Found found = detectIn(module, s, &search, 1.15, headMin, headMax);
    // The detector's own factor is applied before the user's scale and truncated separately: a
    // side of 25 becomes 27 and then 54 at scale 200, where one step by 2.2 would give 55.
    zuFaceDetector_ScaleBoxes(&found.rects, found.preFactor);
    std::vector<ZuRect> skin;
    ZuRect square{};
    // The skin search is a fallback: it runs when the detector found nothing and the object is of
    // the person class.
    if (found.rects.empty() && o->objClass == kClassPerson &&
        skinSquare(data, o, head, color, z, scene, headMin, headMax, &square))
      skin.push_back(square);
    zuFaceDetector_ScaleBoxes(&found.rects, boxFactor(s));
    zuFaceDetector_ScaleBoxes(&skin, boxFactor(s));
    // The boxes are relative to the head area, so its origin is passed as the offset. A failure is
    // remembered and the remaining objects are still searched.
    if (zuFaceDetector_AddFaces(module->faces, found.rects,
                                std::vector<int>(found.rects.size(), faceId), found.confidences,
                                head.x, head.y, z.W, z.H) != ZU_RESULT_OK ||
        zuFaceDetector_AddFaces(module->faces, skin, std::vector<int>(skin.size(), faceId),
                                std::vector<int>(skin.size(), kSkinConfidence), head.x, head.y,
                                z.W, z.H) != ZU_RESULT_OK)
      result = ZU_RESULT_FAIL;
  }
  return result;
}

// A float cell clamped to [0, max] (finite values only): 1 and *out; -1 for NaN or infinity.
zuEngineResult clampedCell(const void* cell, float max, float* out) {
  float v;
  std::memcpy(&v, cell, sizeof(v));
  // NaN must be refused here: it would survive the clamp, and converting it to an integer is
  // undefined.
  if (!std::isfinite(v)) return ZU_RESULT_BAD_ARG;
  *out = std::min(std::max(v, 0.0f), max);
  return ZU_RESULT_OK;
}

// Ties each property id to its cell type and its field in the settings. Id 2304 is absent because
// its value is four floats; the set and get functions handle it themselves.
const zuCellField kProperties[] = {
    {2300, kZuCellInt, offsetof(zuInputData, faceDetectorEnabled)},
    {2301, kZuCellInt, offsetof(zuInputData, faceDetectorMethod)},
    {2303, kZuCellInt, offsetof(zuInputData, faceDetectorMode)},
    {2305, kZuCellFloat, offsetof(zuInputData, faceDetectorBboxScale)},
    {2306, kZuCellFloatToInt, offsetof(zuInputData, faceDetectorMinSize)},
    {2307, kZuCellFloatToInt, offsetof(zuInputData, faceDetectorMaxSize)},
    {2310, kZuCellFloatToInt, offsetof(zuInputData, prop2310)},
    {2311, kZuCellFloatToInt, offsetof(zuInputData, prop2311)},
    {2312, kZuCellFloatToInt, offsetof(zuInputData, prop2312)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

}  // namespace

// --- the steps ---------------------------------------------------------------------------------

ZuRect zuFaceDetector_RegionToRect(const float region[4], int width, int height) {
  ZuRect r{0, 0, width, height};
  // The order in the array is right, left, bottom, top, in percent of the frame.
  const float right = region[0], left = region[1], bottom = region[2], top = region[3];
  // The negated comparisons also catch NaN. A region without width or height stands for the whole
  // frame.
  if (!(right - left > 1.1920929e-7f) || !(bottom - top > 1.1920929e-7f)) return r;
  const float fw = static_cast<float>(width), fh = static_cast<float>(height);
  const int x = std::max(0, std::min(static_cast<int>(left * fw / 100.0f), width - 1));
  const int y = std::max(0, std::min(static_cast<int>(top * fh / 100.0f), height - 1));
  // The far edges are capped at the last column and row and are exclusive: 0 to 100 percent of 640
  // columns gives x = 0 and a width of 639.
  const int x2 = std::min(static_cast<int>(right * fw / 100.0f), width - 1);
  const int y2 = std::min(static_cast<int>(bottom * fh / 100.0f), height - 1);
  // A narrow region can round to a width or height of 0, so callers check for that before they
  // search.
  return ZuRect{x, y, x2 - x > 0 ? x2 - x : 0, y2 - y > 0 ? y2 - y : 0};
}

void zuFaceDetector_ScaleBoxes(std::vector<ZuRect>* rects, double factor) {
  if (rects == nullptr) return;
  for (ZuRect& r : *rects) {
    const int w = static_cast<int>(factor * r.width);
    const int h = static_cast<int>(factor * r.height);
    // Keeps the centre: x = 10 with width 20, doubled, becomes x = 0 with width 40. The result may
    // leave the image, and AddFaces deals with that.
    r.x = r.x + r.width / 2 - w / 2;
    r.y = r.y + r.height / 2 - h / 2;
    r.width = w;
    r.height = h;
  }
}

zuEngineResult zuFaceDetector_AddFaces(zuDynArray* faces, const std::vector<ZuRect>& rects,
                                       const std::vector<int>& ids,
                                       const std::vector<int>& confidences, int offsetX,
                                       int offsetY, int width, int height) {
  if (faces == nullptr) return ZU_RESULT_NULL;
  for (size_t i = 0; i < rects.size(); ++i) {
    const ZuRect& r = rects[i];
    // In 64 bits: a box that lies wholly inside the frame also fits the 16-bit fields.
    const int64_t left = static_cast<int64_t>(r.x) + offsetX;
    const int64_t top = static_cast<int64_t>(r.y) + offsetY;
    // Right and bottom are inclusive: a box at 10 with width 40 ends at 49.
    const int64_t right = left + r.width - 1;
    const int64_t bottom = top + r.height - 1;
    // A box that crosses the frame's edge is dropped whole, not clipped.
    if (left < 0 || top < 0 || right >= width || bottom >= height) continue;
    iFace face;
    std::memset(&face, 0, sizeof(face));
    // An empty list means no id. Otherwise ids must hold an entry for each rectangle, and the same
    // goes for the confidences.
    face.m_b_hasID = ids.empty() ? 0 : 1;
    face.m_i_ID = ids.empty() ? 0u : static_cast<uint32_t>(ids[i]);
    face.m_i_confidence = confidences.empty() ? 0u : static_cast<uint32_t>(confidences[i]);
    face.m_u_bBox.m_i_rCol = static_cast<int16_t>(right);
    face.m_u_bBox.m_i_lCol = static_cast<int16_t>(left);
    face.m_u_bBox.m_i_bRow = static_cast<int16_t>(bottom);
    face.m_u_bBox.m_i_tRow = static_cast<int16_t>(top);
    // Stops at the first failed append; the faces added before it stay in the array.
    if (zuDynArray_Append(faces, &face) != 1) return ZU_RESULT_FAIL;
  }
  return ZU_RESULT_OK;
}

void zuFaceDetector_GroupNpdDetections(const std::vector<zuNpdDetection>& detections,
                                       int groupThreshold, std::vector<ZuRect>* faces,
                                       std::vector<int>* confidences) {
  faces->clear();
  confidences->clear();
  std::vector<ZuRect> squares;
  squares.reserve(detections.size());
  // NPD detections are squares given by one size, and the grouping works on rectangles.
  for (const zuNpdDetection& d : detections) squares.push_back(ZuRect{d.x, d.y, d.size, d.size});
  std::vector<int> weights, labels;
  std::vector<ZuRect> groups;
  zuFaceDetectorLbp_GroupRectanglesLabeled(squares, groupThreshold, 0.3, &weights, &labels, 1,
                                           &groups);
  for (size_t g = 0; g < groups.size() && g < weights.size(); ++g) {
    // Groups without a positive weight yield no face.
    if (weights[g] <= 0) continue;
    // Each member adds its score plus 1, so both many and strong detections raise the confidence.
    // The logistic curve maps a sum of 0 to 50, 32 to 73 and 96 to 95.
    double sum = 0.0;
    for (size_t i = 0; i < labels.size() && i < detections.size(); ++i)
      if (labels[i] == static_cast<int>(g)) sum += detections[i].score + 1.0;
    faces->push_back(groups[g]);
    confidences->push_back(static_cast<int>(100.0 / (1.0 + std::exp(-sum / 32.0))));
  }
}

void zuFaceDetector_SyncNpdModel(zuFaceDetector* module, int number) {
  // Other numbers all count as 0, which sets no model.
  if (number != 1 && number != 2) number = 0;
  // This runs before every NPD search, so an unchanged number returns without setting the model
  // again.
  if (number == module->npdModelNumber) return;
  const zuNpdModel* model =
      number == 1 ? &kZuNpdFaceModel1 : (number == 2 ? &kZuNpdFaceModel2 : nullptr);
  zuFaceDetectorNpd_SetModel(&module->npd, model);
  module->npdModelNumber = number;
}

zuEngineResult zuFaceDetector_TrackFaces(zuFaceTrackState* state,
                                         const std::vector<ZuRect>& detections,
                                         const std::vector<int>& confidences,
                                         std::vector<ZuRect>* boxes, std::vector<int>* ids,
                                         std::vector<int>* outConfidences) {
  if (state == nullptr || state->tracks == nullptr || boxes == nullptr || ids == nullptr ||
      outConfidences == nullptr)
    return ZU_RESULT_NULL;
  boxes->clear();
  ids->clear();
  outConfidences->clear();
  zuDynArray* tracks = state->tracks;
  // The count is taken before any track is added, so a detection is compared with tracks from
  // earlier frames and not with those that this frame adds.
  int existing = 0;
  zuDynArray_GetCount(tracks, &existing);
  // Every track is first counted as missed; a match below sets missed back to 0, so what remains
  // is the number of misses in a row.
  for (int j = 0; j < existing; ++j) {
    zuFaceTrack* t = trackAt(tracks, j);
    ++t->age;
    ++t->missed;
  }
  zuEngineResult result = ZU_RESULT_OK;
  for (size_t i = 0; i < detections.size(); ++i) {
    const ZuRect& d = detections[i];
    const int confidence = i < confidences.size() ? confidences[i] : 0;
    bool matched = false;
    // The first fitting track in array order takes the detection. A second detection that fits the
    // same track overwrites its box, so the two give one face.
    for (int j = 0; j < existing && !matched; ++j) {
      zuFaceTrack* t = trackAt(tracks, j);
      // The tolerance is a percentage of the mean of the smaller height and width: at 60, two
      // boxes of 40 x 40 may differ by 24 pixels at each of the four edges.
      const int tol = state->tolerance *
                      (std::min(t->height, d.height) + std::min(t->width, d.width)) / 200;
      if (std::abs(t->x - d.x) > tol || std::abs(t->y - d.y) > tol ||
          std::abs((t->x + t->width) - (d.x + d.width)) > tol ||
          std::abs((t->y + t->height) - (d.y + d.height)) > tol)
        continue;
      t->x = d.x;
      t->y = d.y;
      t->width = d.width;
      t->height = d.height;
      t->confidence = confidence;
      t->missed = 0;
      matched = true;
    }
    if (matched) continue;
    // A new track has no id, age 0 and no misses, so with minAge 0 it is reported in the frame
    // that creates it.
    const zuFaceTrack fresh{d.x, d.y, d.width, d.height, 0, confidence, 0, 0};
    if (zuDynArray_Append(tracks, &fresh) != 1) result = ZU_RESULT_FAIL;
  }
  // A track that has now missed more than maxMissed frames in a row is dropped; one found again
  // within them keeps its id.
  int count = 0;
  zuDynArray_GetCount(tracks, &count);
  // Runs from the end so that a removal does not shift tracks still to be checked. With maxMissed
  // 2 a track goes at its third miss in a row.
  for (int j = count - 1; j >= 0; --j)
    if (trackAt(tracks, j)->missed > state->maxMissed) zuDynArray_Remove(tracks, j);
  zuDynArray_GetCount(tracks, &count);
  for (int j = 0; j < count; ++j) {
    zuFaceTrack* t = trackAt(tracks, j);
    // Tracks missed in this frame are kept for matching but not reported.
    if (t->age < state->minAge || t->missed != 0) continue;
    // The id is given at the first report, so tracks that vanish before minAge use up no ids.
    if (t->id == 0) {
      t->id = state->nextId;
      // Counted up in unsigned arithmetic to avoid signed overflow; 0 is skipped because it means
      // no id.
      uint32_t next = static_cast<uint32_t>(state->nextId) + 1u;
      if (next == 0u) next = 1u;
      state->nextId = static_cast<int32_t>(next);
    }
    boxes->push_back(ZuRect{t->x, t->y, t->width, t->height});
    ids->push_back(t->id);
    outConfidences->push_back(t->confidence);
  }
  return result;
}

// --- the module --------------------------------------------------------------------------------

zuEngineResult zuFaceDetector_Create(zuFaceDetector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuFaceDetector));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  // Zeroed so that Release can take apart a record whose creation stopped halfway.
  std::memset(record, 0, sizeof(zuFaceDetector));
  zuFaceDetector* m = static_cast<zuFaceDetector*>(record);
  zuFaceDetectorNpd_Init(&m->npd);
  zuFaceDetectorNpd_SetModel(&m->npd, &kZuNpdFaceModel2);
  m->npdModelNumber = 2;
  // A track is reported at once, survives two missed frames and matches within 60 percent of the
  // box size.
  m->tracking.minAge = 0;
  m->tracking.maxMissed = 2;
  m->tracking.tolerance = 60;
  m->tracking.nextId = 1;
  m->lbp = zuFaceDetectorLbp_Create();
  // If one part cannot be made, the parts already made are released with the record and the
  // caller's slot is left unwritten.
  if (m->lbp == nullptr ||
      zuDynArray_Create(&m->faces, static_cast<int>(sizeof(iFace)), 1, 2) != 1 ||
      zuDynArray_Create(&m->tracking.tracks, static_cast<int>(sizeof(zuFaceTrack)), 1, 2) != 1) {
    zuFaceDetector_Release(&m);
    return ZU_RESULT_NO_MEMORY;
  }
  *slot = m;
  return ZU_RESULT_OK;
}

zuEngineResult zuFaceDetector_Release(zuFaceDetector** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  zuFaceDetector* m = *slot;
  if (m == nullptr) return ZU_RESULT_OK;
  resetTracks(&m->tracking);
  if (m->tracking.tracks != nullptr) zuDynArray_Release(&m->tracking.tracks);
  if (m->faces != nullptr) zuDynArray_Release(&m->faces);
  zuFaceDetectorLbp_Destroy(&m->lbp);
  zuFaceDetectorNpd_Release(&m->npd);
  // The record goes last because it holds the pointers to everything released above. The bound
  // zuAllData is not released: the module does not own it.
  void* record = m;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuFaceDetector_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->faceDetectorEnabled = 0;
  s->faceDetectorMethod = 0;
  s->faceDetectorMode = 1;
  // Right 100, left 0, bottom 100, top 0: the region covers the frame.
  s->faceDetectorRegion[0] = 100.0f;
  s->faceDetectorRegion[1] = 0.0f;
  s->faceDetectorRegion[2] = 100.0f;
  s->faceDetectorRegion[3] = 0.0f;
  s->prop2310 = 2;
  s->prop2311 = 2;
  s->prop2312 = 0;
  s->faceDetectorBboxScale = 200.0f;
  s->faceDetectorMinSize = 1;
  s->faceDetectorMaxSize = 20;
  return ZU_RESULT_OK;
}

zuEngineResult zuFaceDetector_SetVideoFormat(zuFaceDetector* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  // Old track boxes belong to the previous format's coordinates, so they must not be matched in
  // the new one.
  resetTracks(&module->tracking);
  return ZU_RESULT_OK;
}

zuEngineResult zuFaceDetector_Clear(zuFaceDetector* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // Tracks are dropped and ids restart at 1, while the binding and the faces of the last frame
  // stay.
  resetTracks(&module->tracking);
  return ZU_RESULT_OK;
}

zuEngineResult zuFaceDetector_Process(zuFaceDetector* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  const zuInputData* s = settingsOf(module);
  if (s == nullptr || module->allData->commonData == nullptr) return ZU_RESULT_NULL;
  // Returns before the array is emptied; setting property 2300 has already emptied it.
  if (s->faceDetectorEnabled == 0) return ZU_RESULT_OK;
  // The array describes the current frame, whatever the method finds or wherever it stops.
  emptyFaces(module);
  try {
    if (s->faceDetectorMethod == 0) return detectOnObjects(module);
    if (s->faceDetectorMethod == 1) return detectInRegion(module);
    return ZU_RESULT_OK;
  } catch (const std::exception&) {
    // Out of memory, or an OpenCV refusal: this frame reports the faces found so far.
    return ZU_RESULT_FAIL;
  }
}

// --- properties --------------------------------------------------------------------------------

zuEngineResult zuFaceDetector_SetProperty(zuFaceDetector* module, int id, const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // Checked before the binding, so an unknown id reports not supported even on an unbound module.
  if (id != 2304 && zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  zuInputData* s = settingsOf(module);
  if (s == nullptr || cell == nullptr) return ZU_RESULT_NULL;
  switch (id) {
    case 2304:
      // Checked before the copy, so a refused region leaves the old one in place.
      if (!zuPropertyValues_IsStorable(ZU_VALUE_TYPE_REGION, cell)) return ZU_RESULT_BAD_ARG;
      std::memcpy(s->faceDetectorRegion, cell, sizeof(s->faceDetectorRegion));
      return ZU_RESULT_OK;
    case 2300: {
      int32_t enabled;
      std::memcpy(&enabled, cell, sizeof(enabled));
      s->faceDetectorEnabled = enabled != 0 ? 1 : 0;
      // Writing this property empties the array, so no faces of an earlier frame remain readable
      // after the detector is switched off.
      emptyFaces(module);
      return ZU_RESULT_OK;
    }
    case 2305: {
      float v = 0.0f;
      if (clampedCell(cell, kBoxScaleMax, &v) != ZU_RESULT_OK) return ZU_RESULT_BAD_ARG;
      s->faceDetectorBboxScale = v;
      return ZU_RESULT_OK;
    }
    case 2306:
    // The cell holds a float and the setting an integer: the value is clamped to 0..100 and then
    // truncated, so 12.7 becomes 12.
    case 2307: {
      float v = 0.0f;
      if (clampedCell(cell, kSizePercentMax, &v) != ZU_RESULT_OK) return ZU_RESULT_BAD_ARG;
      (id == 2306 ? s->faceDetectorMinSize : s->faceDetectorMaxSize) = static_cast<int32_t>(v);
      return ZU_RESULT_OK;
    }
    default:
      return zuPropertyCell_SetIn(kProperties, kPropertyCount, s, id, cell);
  }
}

zuEngineResult zuFaceDetector_GetProperty(zuFaceDetector* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  if (id != 2304 && zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  // Values come back as stored, after clamping and truncation, so a reader may not get exactly
  // what was set.
  const zuInputData* s = settingsOf(module);
  if (s == nullptr || cell == nullptr) return ZU_RESULT_NULL;
  if (id == 2304) {
    std::memcpy(cell, s->faceDetectorRegion, sizeof(s->faceDetectorRegion));
    return ZU_RESULT_OK;
  }
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, s, id, cell);
}

// --- the faces array ---------------------------------------------------------------------------

zuEngineResult zuFaceDetector_ArrayProperty_Get(zuFaceDetector* module, void* faces, int capacity,
                                                int* count) {
  if (module == nullptr || faces == nullptr || count == nullptr || module->faces == nullptr)
    return ZU_RESULT_NULL;
  *count = 0;
  if (capacity < 0) return ZU_RESULT_BAD_ARG;
  int n = 0;
  zuDynArray_GetCount(module->faces, &n);
  // The capacity is counted in faces, not bytes; faces beyond it are left out, and count tells how
  // many were copied.
  n = std::min(n, capacity);
  for (int i = 0; i < n; ++i)
    zuDynArray_CopyOut(module->faces, i, static_cast<unsigned char*>(faces) + i * sizeof(iFace));
  *count = n;
  return ZU_RESULT_OK;
}

zuEngineResult zuFaceDetector_ArrayProperty_GetById(zuFaceDetector* module, int index, void* face) {
  if (module == nullptr || face == nullptr || module->faces == nullptr) return ZU_RESULT_NULL;
  int n = 0;
  zuDynArray_GetCount(module->faces, &n);
  // The index is a position in the current frame's array, not a face id, and it loses its meaning
  // at the next Process.
  if (index < 0 || index >= n) return ZU_RESULT_BAD_ARG;
  return zuDynArray_CopyOut(module->faces, index, face) == 1 ? ZU_RESULT_OK : ZU_RESULT_BAD_ARG;
}

zuEngineResult zuFaceDetector_ArrayProperty_GetSize(zuFaceDetector* module, int* count) {
  if (module == nullptr || count == nullptr || module->faces == nullptr) return ZU_RESULT_NULL;
  return zuDynArray_GetCount(module->faces, count) == 1 ? ZU_RESULT_OK : ZU_RESULT_NULL;
}

// The array is a result of Process and cannot be set from outside.
zuEngineResult zuFaceDetector_ArrayProperty_Set(zuFaceDetector*, const void*, int) {
  return ZU_RESULT_NOT_SUPPORTED;
}

zuEngineResult zuFaceDetector_CreatePropertyValue(zuFaceDetector* module, int id, void** value) {
  if (module == nullptr || value == nullptr) return ZU_RESULT_NULL;
  if (id != I_PROP_FACE_DETECTOR_FACES_ARRAY) return ZU_RESULT_NOT_SUPPORTED;
  // The caller gets one zeroed face record and gives it back through ReleasePropertyValue, which
  // uses the matching allocator.
  void* record = zuMemAlloc(sizeof(iFace));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(iFace));
  *value = record;
  return ZU_RESULT_OK;
}

zuEngineResult zuFaceDetector_ReleasePropertyValue(int id, void** value) {
  if (value == nullptr) return ZU_RESULT_NULL;
  if (id != I_PROP_FACE_DETECTOR_FACES_ARRAY) return ZU_RESULT_NOT_SUPPORTED;
  zuMemFree(value);
  *value = nullptr;
  return ZU_RESULT_OK;
}
