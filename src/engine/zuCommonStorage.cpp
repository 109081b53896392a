// The per-frame storage's record, life cycle, frame start and end, small accessors and
// properties (ignore mask, auxiliary mask, ignore-mask path, debug images).
#include "zuCommonStorage.h"

#include <cstring>

#include <opencv2/imgproc.hpp>

#include "FGExtractors/zuFGManager.h"
#include "ObjClassification/zuTrackerCNN.h"
#include "ObjectDetection/zuSceneModel.h"
#include "iImage.h"
#include "zuCommonStorageUtil.h"
#include "zuEngine.h"
#include "zu_core/zu_memory_pool.h"

using namespace zu_storage;

namespace {

// Takes the address of a pointer, passed as void*, so pool blocks of different types go through
// one helper. A null pointer is skipped and a freed one is nulled, so a second call on the same
// field does nothing.
void zuFreeBlock(void* pp) {
  void** p = static_cast<void**>(pp);
  if (*p) zuMemFree(p);
  *p = nullptr;
}

// Every image the record owns (the foreground manager's background is not one of them).
void zuReleaseRecordImages(zuCommonStorage* s) {
  // A new image field of the record must be added to this list: zuCommonStorage_Clear zeroes the
  // whole record right after this call, so an image not listed here would be leaked.
  ZuImage** images[] = {
      &s->gray, &s->quarter[0], &s->quarter[1], &s->quarter[2], &s->reduced[0],
      &s->reduced[1], &s->reduced[2], &s->smoothedGray, &s->smoothedColor, &s->inputColorWork,
      &s->color, &s->colorPlanes[0], &s->colorPlanes[1], &s->colorPlanes[2],
      &s->prevColorPlanes[0], &s->prevColorPlanes[1], &s->prevColorPlanes[2], &s->bgr,
      &s->gradX16, &s->gradY16, &s->bgGradX16, &s->bgGradY16, &s->gradX8, &s->gradY8,
      &s->bgGradX8, &s->bgGradY8, &s->smoothedBgGray, &s->bgGray, &s->bgBgr, &s->changeRecency,
      &s->recentMotionMask, &s->stableMotionMask, &s->smoothedMotionEnergy, &s->motionEnergy,
      &s->meanDifference, &s->activityLevel, &s->frameDifference, &s->noiseAccumulator,
      &s->changeMask};
  for (ZuImage** img : images) releaseImage(img);
  // Each history entry owns its two images, so the whole ring is walked whatever historyCount
  // says.
  for (zuHistoryEntry& h : s->history) {
    releaseImage(&h.gray);
    releaseImage(&h.inputGray);
  }
}

// Every image and pool array of the extension block; each released pointer is nulled so that
// a later clear or release frees nothing twice.
void zuReleaseExtensionMembers(zuCommonStorageExt* e) {
  // The same rule holds for the extension: zuCommonStorage_SetVideoFormat zeroes the block after
  // the clear, and a pointer not released by then is lost.
  ZuImage** images[] = {
      &e->cellMask, &e->cellImage, &e->bgEdgeMask, &e->edgeMask, &e->differenceMask,
      &e->rawCellMap, &e->cellMap, &e->borderedCellMap, &e->regionMask, &e->regionWork,
      &e->regionCellMask, &e->halfObjectMask, &e->objectFootprint, &e->frameOrientationCache,
      &e->bgOrientationCache, &e->movingObjectBoxMask, &e->objectHistory, &e->scratchMask,
      &e->debugImages[0], &e->debugImages[1], &e->debugImages[2], &e->debugImages[3],
      &e->auxMask, &e->inputGray, &e->inputBgr, &e->inputColor, &e->equalizedPlane,
      &e->equalizedBgr, &e->stationaryRegionMask, &e->stationaryTime,
      &e->stationaryObjectImage};
  for (ZuImage** img : images) releaseImage(img);
  zuSceneModel_Release(&e->sceneModel);
  // The cell tables are plain pool blocks without an image header, so they go back through
  // zuFreeBlock and not through releaseImage.
  zuFreeBlock(&e->cellCounts);
  zuFreeBlock(&e->cellColumnWidths);
  zuFreeBlock(&e->cellRowHeights);
  zuFreeBlock(&e->textureColumnWidths);
  zuFreeBlock(&e->textureRowHeights);
  zuFreeBlock(&e->regionCellSums);
}

// Null until zuCommonStorage_SetVideoFormat has stored the engine, since a newly created record
// has none.
zuFGManager* zuFGManagerOf(zuCommonStorage* s) {
  return s->engine ? static_cast<zuFGManager*>(s->engine->modules[ZU_SLOT_FG_MANAGER]) : nullptr;
}

zuAllData* zuDataOf(zuCommonStorage* s) { return s->engine ? s->engine->allData : nullptr; }

// Copies pixels only between images of equal size, channel count and depth. The check matters
// because cv::Mat::copyTo gives a destination of another shape a new buffer, and the pixels would
// then never reach dst.
zuEngineResult zuCopyFrame(const ZuImage* src, ZuImage* dst) {
  if (!isValid(src) || !isValid(dst) || !sameSize(src, dst) || src->nChannels != dst->nChannels ||
      src->depth != dst->depth)
    return ZU_RESULT_BAD_ARG;
  mat(src).copyTo(mat(dst));
  return ZU_RESULT_OK;
}

// ---- host masks ----

// The row step of a host mask of exactly one byte per pixel (step at least width, size equal
// to step x height; step 0: packed rows), or 0 when the record does not have that geometry.
uint32_t zuMaskRowStep(const iImage* v) {
  // A result of 0 means refused, which is unambiguous because an accepted step is at least the
  // width and the width is not 0.
  if (!v || !v->data || v->width == 0 || v->height == 0 || v->size == 0) return 0;
  // The step is held in 64 bits so that step * height cannot wrap at 32 bits. With step 0 it is
  // derived from the size: 640 x 480 with size 307200 gives 640 and passes, while size 921600
  // gives 1920 and is refused below as more than one byte per pixel.
  const uint64_t step = v->step ? v->step : v->size / v->height;
  // The product also catches a size that is no multiple of the height: size 10 with height 3 gives
  // step 3, and 3 * 3 is not 10.
  if (step < v->width || step * v->height != v->size) return 0;
  if (v->step == 0 && step != v->width) return 0;
  // A declared step may include row padding, but from twice the width on the rows could hold two
  // bytes per pixel, so it is refused. For width 640, step 704 passes and 1280 does not.
  if (v->step != 0 && step >= 2ull * v->width) return 0;
  return static_cast<uint32_t>(step);
}

// Copies or resizes (nearest neighbour) a checked host mask into an internal 8-bit image.
zuEngineResult zuMaskIntoImage(const iImage* v, uint32_t rowStep, ZuImage* dst) {
  // With equal sizes the rows are copied one by one, because the host's row step and the internal
  // image's widthStep may differ in padding. Only the width is copied, so the padding of dst is
  // left alone.
  if (static_cast<int>(v->width) == dst->width && static_cast<int>(v->height) == dst->height) {
    for (int y = 0; y < dst->height; ++y)
      std::memcpy(dst->imageData + static_cast<ptrdiff_t>(y) * dst->widthStep,
                  v->data + static_cast<size_t>(y) * rowStep, v->width);
    return ZU_RESULT_OK;
  }
  // The header only describes the host's pixels for the resize.
  IplImage header;
  if (iImage_WrapAsZuImage(v, &header) != 1 || header.nChannels != 1) return ZU_RESULT_BAD_ARG;
  try {
    cv::Mat d = mat(dst);
    // Nearest neighbour keeps the mask's own values, where an interpolating filter would make new
    // ones between 0 and 255 along the edges. Passing d with its own size makes OpenCV write into
    // dst's buffer.
    cv::resize(mat(&header), d, d.size(), 0, 0, cv::INTER_NEAREST);
  } catch (const cv::Exception&) {
    return ZU_RESULT_FAIL;
  }
  return ZU_RESULT_OK;
}

// Hands a stored settings clone to a caller's record.
zuEngineResult zuMaskGet(const iImage* stored, iImage* out) {
  if (!out) return ZU_RESULT_NULL;
  // Works as a two-call protocol: an empty record only receives the geometry of the stored mask,
  // so the caller can provide a buffer of that size and call again for the pixels.
  int empty = 1;
  iImage_CheckEmpty(out, &empty);
  if (empty) {
    out->size = stored->size;
    out->width = stored->width;
    out->height = stored->height;
    out->step = stored->step;
    return ZU_RESULT_OK;
  }
  int storedEmpty = 1;
  iImage_CheckEmpty(stored, &storedEmpty);
  // With no mask stored, a caller's buffer is zeroed, so it does not keep its old content.
  if (storedEmpty) return iImage_Zero(out) == 1 ? ZU_RESULT_OK : ZU_RESULT_BAD_ARG;
  if (out->width == stored->width && out->height == stored->height)
    return iImage_CopyData(stored, out) == 1 ? ZU_RESULT_OK : ZU_RESULT_BAD_ARG;
  IplImage src, dst;
  // Here the sizes differ, so both records are wrapped as one-channel images and scaled straight
  // into the caller's buffer.
  if (zuMaskRowStep(out) == 0 || iImage_WrapAsZuImage(out, &dst) != 1 || dst.nChannels != 1 ||
      iImage_WrapAsZuImage(stored, &src) != 1 || src.nChannels != 1)
    return ZU_RESULT_BAD_ARG;
  try {
    cv::Mat d = mat(&dst);
    // Unlike the nearest-neighbour scaling used when a mask is set, this one is bilinear, so a
    // scaled result can hold values between 0 and 255 along mask edges.
    cv::resize(mat(&src), d, d.size(), 0, 0, cv::INTER_LINEAR);
  } catch (const cv::Exception&) {
    return ZU_RESULT_FAIL;
  }
  return ZU_RESULT_OK;
}

}  // namespace

// ---- life cycle ------------------------------------------------------------------------------

zuEngineResult zuCommonStorage_Create(zuCommonStorage** storage) {
  if (!storage) return ZU_RESULT_NULL;
  void* rec = zuMemAlloc(sizeof(zuCommonStorage));
  void* ext = zuMemAlloc(sizeof(zuCommonStorageExt));
  // Either block may be the one that failed; zuFreeBlock skips the null one, so a single path
  // handles both cases.
  if (!rec || !ext) {
    zuFreeBlock(&rec);
    zuFreeBlock(&ext);
    return ZU_RESULT_NO_MEMORY;
  }
  // The zeroing is required, because the clear and release functions read every pointer and treat
  // a non-null one as owned.
  std::memset(rec, 0, sizeof(zuCommonStorage));
  std::memset(ext, 0, sizeof(zuCommonStorageExt));
  zuCommonStorage* s = static_cast<zuCommonStorage*>(rec);
  s->ext = static_cast<zuCommonStorageExt*>(ext);
  // cvCreateMemStorage reports failure by throwing, so the exception is turned into a null pointer
  // and then into a result code. The caller's pointer is written only once everything has
  // succeeded.
  try {
    s->memStorage = cvCreateMemStorage(0);
  } catch (...) {
    s->memStorage = nullptr;
  }
  if (!s->memStorage) {
    zuFreeBlock(&ext);
    zuFreeBlock(&rec);
    return ZU_RESULT_NO_MEMORY;
  }
  *storage = s;
  return ZU_RESULT_OK;
}

// Returns the record to its just-created state but keeps the engine and the extension block. Of
// the extension only images, tables and the scene model are released; its flags and numbers stay
// until zuCommonStorage_SetVideoFormat zeroes the block.
zuEngineResult zuCommonStorage_Clear(zuCommonStorage* s) {
  if (!s) return ZU_RESULT_NULL;
  zuTrackerCNN_Release(&s->trackerNet);
  if (s->memStorage) cvReleaseMemStorage(&s->memStorage);
  CvMemStorage* mem = nullptr;
  try {
    // A failure here leaves the storage null and is not reported; zuCommonStorage_FrameStart makes
    // a new one in any case.
    mem = cvCreateMemStorage(0);
  } catch (...) {
    mem = nullptr;
  }
  zuReleaseRecordImages(s);
  if (s->ext) zuReleaseExtensionMembers(s->ext);
  // These two pointers are saved because the memset below wipes the record. It also drops the
  // background pointer, which is rightly not released since the foreground manager owns it.
  zuEngine* engine = s->engine;
  zuCommonStorageExt* ext = s->ext;
  std::memset(s, 0, sizeof(*s));
  s->engine = engine;
  s->ext = ext;
  s->memStorage = mem;
  return ZU_RESULT_OK;
}

// Releasing a null pointer or an already released storage succeeds and does nothing, as the
// caller's pointer is nulled at the end.
zuEngineResult zuCommonStorage_Release(zuCommonStorage** storage) {
  if (!storage || !*storage) return ZU_RESULT_OK;
  zuCommonStorage* s = *storage;
  zuCommonStorage_Clear(s);
  // The clear has just made a fresh memory storage, so it must be released again here. The
  // extension goes after the clear, which still reads it.
  if (s->memStorage) cvReleaseMemStorage(&s->memStorage);
  zuFreeBlock(&s->ext);
  zuFreeBlock(storage);
  return ZU_RESULT_OK;
}

// Forgets what was learned over earlier frames (histograms, sample count, equalizer state) without
// touching any image.
zuEngineResult zuCommonStorage_ResetState(zuCommonStorage* s) {
  if (!s || !s->ext) return ZU_RESULT_NULL;
  zuCommonStorageExt* e = s->ext;
  std::memset(e->correlationHistogram, 0, sizeof(e->correlationHistogram));
  std::memset(e->frameOrientationHistogram, 0, sizeof(e->frameOrientationHistogram));
  std::memset(e->bgOrientationHistogram, 0, sizeof(e->bgOrientationHistogram));
  e->correlationSamples = 0;
  // The threshold starts at 1, the upper end of a Pearson correlation, and not at 0 like the rest.
  // This is why a plain zeroing of the extension has to be followed by this function.
  e->correlationThreshold = 1.0f;
  std::memset(e->equalizerState, 0, sizeof(e->equalizerState));
  return ZU_RESULT_OK;
}

// Rebuilds the storage for a new video format. The engine must have its data and common data in
// place, because the record is registered there for the other modules.
zuEngineResult zuCommonStorage_SetVideoFormat(zuCommonStorage* s, zuEngine* engine) {
  if (!s || !s->ext || !engine || !engine->allData || !engine->allData->commonData)
    return ZU_RESULT_NULL;
  // The engine is stored first and survives the clear. The extension may be zeroed only after the
  // clear has released its images; the other way round their pointers would be lost.
  s->engine = engine;
  zuCommonStorage_Clear(s);
  std::memset(s->ext, 0, sizeof(*s->ext));
  // Marks nothing cached with -1, because 0 could be taken for a real duration or a real mean.
  s->ext->cellImageDuration = -1;
  s->ext->backgroundMean = -1;
  zuCommonStorage_ResetState(s);
  engine->allData->commonData->storage = s;
  // A model or network that cannot be made does not fail the format change.
  // zuCommonStorage_GetSceneModel then hands out null when the model is not valid, so its callers
  // must test the pointer.
  if (zuSceneModel_Create(&s->ext->sceneModel) == ZU_RESULT_OK)
    zuSceneModel_SetVideoFormat(s->ext->sceneModel, engine->allData);
  zuTrackerCNN_Create(&s->trackerNet);
  s->ext->rawDumpPrefix[0] = '\0';
  s->ext->processedDumpPrefix[0] = '\0';
  return ZU_RESULT_OK;
}

// ---- frame start and end ---------------------------------------------------------------------

zuEngineResult zuCommonStorage_FrameStart(zuCommonStorage* s) {
  if (!s || !s->ext) return ZU_RESULT_NULL;
  zuCommonStorageExt* e = s->ext;
  // Clearing a flag only forces a recomputation; the image behind it stays allocated and is reused
  // in the next frame.
  s->grayValid = 0;
  s->smoothedGrayValid = 0;
  s->smoothedColorValid = 0;
  s->colorPlanesValid = 0;
  s->prevColorPlanesValid = 0;
  s->gradX16Valid = s->gradY16Valid = 0;
  s->gradX8Valid = s->gradY8Valid = 0;
  // The 8-bit background gradients and the background edge mask expire every frame, while the
  // 16-bit gradients they sit beside expire only on a background change, further down.
  s->bgGradX8Valid = s->bgGradY8Valid = 0;
  s->motionUpdated = 0;
  s->recentMotionAge = 0;
  e->motionTried = 0;
  e->historyDeferred = 0;
  e->motionRectValid = 0;
  e->cellMaskValid = 0;
  e->cellImageValid = 0;
  e->bgEdgeMaskValid = 0;
  e->edgeMaskValid = 0;
  e->differenceMaskValid = 0;
  e->textureGridValid = 0;
  e->halfObjectMaskValid = 0;
  e->inputGrayValid = 0;
  e->inputBgrValid = 0;
  e->inputColorValid = 0;
  e->cellImageDuration = -1;
  e->backgroundMean = -1;

  // Everything allocated from the memory storage in the last frame, such as contour sequences,
  // dies here, so no pointer into it may be kept across frames.
  if (s->memStorage) cvReleaseMemStorage(&s->memStorage);
  try {
    s->memStorage = cvCreateMemStorage(0);
  } catch (...) {
    s->memStorage = nullptr;
  }

  // When the foreground manager cannot answer, frame start ends early with success: no base image
  // is built and historyDeferred stays 0, so zuCommonStorage_FinishFrameStart has nothing to do in
  // this frame.
  int changed = 0;
  if (zuFGManager_IsBackgroundChanged(zuFGManagerOf(s), &changed) != ZU_RESULT_OK)
    return ZU_RESULT_OK;
  // The background images are kept across frames for as long as the background stays the same,
  // which saves converting and smoothing it again each time.
  if (changed) {
    s->backgroundValid = 0;
    s->bgGrayValid = 0;
    s->smoothedBgGrayValid = 0;
    s->bgBgrValid = 0;
    s->bgGradX16Valid = s->bgGradY16Valid = 0;
  }

  // Without input data there is no frame to build from, so only the flags and the memory storage
  // have been renewed.
  zuAllData* data = zuDataOf(s);
  if (!data || !data->inputData) return ZU_RESULT_OK;
  ZuImage* frame = nullptr;
  if (isBgrFormat(data->inputData->pixelFormat))
    zuCommonStorage_GetBgrImage(data, &frame);
  else
    zuCommonStorage_GetColorImage(data, &frame);
  // The luminance of every frame is computed here; the history ring and the motion history
  // take it from the storage. A frame the pre-processor may still shift gets them after the
  // shift, from the shifted frame.
  e->historyDeferred = 1;
  const zuInputData* in = data->inputData;
  // All three conditions must hold for the work to wait; otherwise it runs at once. With prop803 =
  // 1, prop800 = 0 and prop801 = 0, for example, it is not deferred.
  const bool stabilising = in->prop803 != 0 && in->prop800 == 0 && in->prop801 >= 1;
  if (!stabilising) zuCommonStorage_FinishFrameStart(data);
  return ZU_RESULT_OK;
}

// May be called from several places in a frame, but does its work once. The flag is cleared before
// the work, so a repeated or nested call returns at once, and a failed push is not tried again.
zuEngineResult zuCommonStorage_FinishFrameStart(zuAllData* data) {
  zuCommonStorage* s = storageOf(data);
  if (!s) return ZU_RESULT_NULL;
  if (!s->ext->historyDeferred) return ZU_RESULT_OK;
  s->ext->historyDeferred = 0;
  // The motion update needs a previous luminance, which the first frame does not have:
  // processedFrames is still 0 until the first successful frame end.
  if (zuCommonStorage_PushHistory(data) == ZU_RESULT_OK && data->commonData->processedFrames != 0)
    zuCommonStorage_UpdateMotionHistory(data);
  return ZU_RESULT_OK;
}

// Turns the current frame into the previous one for the next round, by copying its images into the
// common data.
zuEngineResult zuCommonStorage_FrameEnd(zuAllData* data) {
  zuCommonStorage* s = storageOf(data);
  if (!s) return ZU_RESULT_NULL;
  zuCommonData* c = data->commonData;
  // Must come before the copies below: the motion update compares the current luminance with
  // prevGrayFrame, and after the copy it would compare the frame with itself.
  zuCommonStorage_FinishFrameStart(data);
  if (isBgrFormat(data->inputData->pixelFormat)) {
    ZuImage* bgr = nullptr;
    if (zuCommonStorage_GetBgrImage(data, &bgr) == ZU_RESULT_OK)
      zuCopyFrame(bgr, c->prevInputFrame);
  }
  ZuImage* color = nullptr;
  // The object history and the frame counter advance only when both the colour and the luminance
  // image could be had, so a frame without them does not count as processed.
  if (zuCommonStorage_GetColorImage(data, &color) == ZU_RESULT_OK) {
    zuCopyFrame(color, c->prevColorFrame);
    ZuImage* gray = nullptr;
    if (zuCommonStorage_GetGrayImage(data, &gray) == ZU_RESULT_OK) {
      zuCopyFrame(gray, c->prevGrayFrame);
      zuCommonStorage_UpdateObjectHistory(data);
      ++c->processedFrames;
    }
  }
  return ZU_RESULT_OK;
}

// ---- small accessors -------------------------------------------------------------------------

zuEngineResult zuCommonStorage_GetFrameTime(zuAllData* data, uint32_t* seconds) {
  if (!data || !data->inputData || !seconds) return ZU_RESULT_NULL;
  *seconds = static_cast<uint32_t>(data->inputData->frameTime);
  return ZU_RESULT_OK;
}

// Success does not promise a model: null is handed out when the stored one is not valid.
zuEngineResult zuCommonStorage_GetSceneModel(zuAllData* data, zuSceneModel** model) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !model) return ZU_RESULT_NULL;
  *model = zuSceneModel_IsValid(s->ext->sceneModel) ? s->ext->sceneModel : nullptr;
  return ZU_RESULT_OK;
}

// Gives the model only to features switched on in the prop1118 bit set. With prop1118 = 6, feature
// bit 2 gets the model, while bit 1 gets null with a success result. Null arguments return the
// general failure code here, not the null one.
zuEngineResult zuCommonStorage_GetSceneModelFor(zuAllData* data, int featureBit,
                                                zuSceneModel** model) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !model) return ZU_RESULT_FAIL;
  if (data->inputData->prop1118 & featureBit) return zuCommonStorage_GetSceneModel(data, model);
  *model = nullptr;
  return ZU_RESULT_OK;
}

int zuCommonStorage_IsSceneModelReady(zuAllData* data) {
  zuCommonStorage* s = storageOf(data);
  return s ? zuSceneModel_IsValid(s->ext->sceneModel) : 0;
}

// One image is shared by all callers and is not cleared on reuse, so a caller must fill it before
// reading and cannot expect its content to survive another user.
zuEngineResult zuCommonStorage_GetScratchMask(zuAllData* data, ZuImage** image) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  if (!s->ext->scratchMask &&
      ensureImage(&s->ext->scratchMask, internalWidth(data), internalHeight(data), IPL_DEPTH_8U,
                  1) != ZU_RESULT_OK)
    return ZU_RESULT_NO_MEMORY;
  *image = s->ext->scratchMask;
  return ZU_RESULT_OK;
}

zuEngineResult zuCommonStorage_GetStationaryObjectImage(zuAllData* data, ZuImage** image) {
  zuCommonStorage* s = storageOf(data);
  if (!s || !image) return ZU_RESULT_NULL;
  zuCommonStorageExt* e = s->ext;
  const int W = internalWidth(data), H = internalHeight(data);
  // The image is zeroed only when it is made or when the internal size has changed; otherwise the
  // content of earlier calls is kept.
  if (!e->stationaryObjectImage || e->stationaryObjectImage->width != W ||
      e->stationaryObjectImage->height != H) {
    if (ensureImage(&e->stationaryObjectImage, W, H, IPL_DEPTH_8U, 1) != ZU_RESULT_OK)
      return ZU_RESULT_NO_MEMORY;
    mat(e->stationaryObjectImage).setTo(0);
  }
  *image = e->stationaryObjectImage;
  return ZU_RESULT_OK;
}

// ---- properties ------------------------------------------------------------------------------

zuEngineResult zuCommonStorage_SetIgnoreMask(zuAllData* data, const iImage* image) {
  // The mask is stored twice: a clone at the host's size in the settings, which
  // zuCommonStorage_GetIgnoreMask reads back, and a copy scaled to the internal size in the common
  // data.
  if (!data || !data->inputData || !data->commonData) return ZU_RESULT_NULL;
  int empty = 1;
  iImage_CheckEmpty(image, &empty);
  if (empty) return ZU_RESULT_NULL;
  const uint32_t rowStep = zuMaskRowStep(image);
  if (rowStep == 0) return ZU_RESULT_BAD_ARG;  // refused before anything changes
  if (iImage_Copy(image, &data->inputData->ignoreMaskData) != 1) return ZU_RESULT_NO_MEMORY;
  zuCommonData* c = data->commonData;
  // The old internal mask goes first, so a failed allocation leaves none instead of one that
  // disagrees with the settings.
  releaseImage(&c->ignoreMask);
  ZuImage* copy = nullptr;
  if (zuImageAlloc_Create(&copy, c->internalWidth, c->internalHeight, IPL_DEPTH_8U, 1) != 1)
    return ZU_RESULT_NO_MEMORY;
  c->ignoreMask = copy;
  return zuMaskIntoImage(image, rowStep, copy);
}

zuEngineResult zuCommonStorage_GetIgnoreMask(zuAllData* data, iImage* image) {
  if (!data || !data->inputData) return ZU_RESULT_NULL;
  return zuMaskGet(&data->inputData->ignoreMaskData, image);
}

zuEngineResult zuCommonStorage_SetAuxMask(zuAllData* data, const iImage* image) {
  zuCommonStorage* s = storageOf(data);
  if (!s) return ZU_RESULT_NULL;
  int empty = 1;
  iImage_CheckEmpty(image, &empty);
  if (empty) return ZU_RESULT_NULL;
  const uint32_t rowStep = zuMaskRowStep(image);
  if (rowStep == 0) return ZU_RESULT_BAD_ARG;
  if (iImage_Copy(image, &data->inputData->prop227) != 1) return ZU_RESULT_NO_MEMORY;
  // The internal image is made once and overwritten by later calls, unlike the ignore mask, which
  // is replaced each time.
  if (!s->ext->auxMask &&
      zuImageAlloc_Create(&s->ext->auxMask, internalWidth(data), internalHeight(data),
                          IPL_DEPTH_8U, 1) != 1) {
    // Nulled so that the next call tries the allocation again.
    s->ext->auxMask = nullptr;
    return ZU_RESULT_NO_MEMORY;
  }
  return zuMaskIntoImage(image, rowStep, s->ext->auxMask);
}

zuEngineResult zuCommonStorage_GetAuxMask(zuAllData* data, iImage* image) {
  if (!data || !data->inputData) return ZU_RESULT_NULL;
  return zuMaskGet(&data->inputData->prop227, image);
}

zuEngineResult zuCommonStorage_SetIgnoreMaskPath(zuAllData* data, const char* path) {
  if (!data || !data->inputData || !data->commonData) return ZU_RESULT_NULL;
  char* field = data->inputData->prop802;
  // A null or empty path also drops the internal ignore mask. A real path is only stored here; no
  // file is read and the current mask stays.
  if (!path || !path[0]) {
    releaseImage(&data->commonData->ignoreMask);
    field[0] = '\0';
    return ZU_RESULT_OK;
  }
  const size_t capacity = sizeof(data->inputData->prop802);
  // Looks at no more than capacity characters and leaves room for the terminator: with a capacity
  // of 8, a path of 7 characters passes and one of 8 is refused. This bound is what the strcpy
  // below relies on.
  if (strnlen(path, capacity) >= capacity) return ZU_RESULT_BAD_ARG;
  // The field is wiped before the copy, so path must not point into the field itself.
  std::memset(field, 0, capacity);
  std::strcpy(field, path);
  return ZU_RESULT_OK;
}

zuEngineResult zuCommonStorage_SetDebugImage(zuAllData* data, int slot, const ZuImage* image) {
  zuCommonStorage* s = storageOf(data);
  if (!s) return ZU_RESULT_NULL;
  if (slot < 0 || slot >= kZuDebugImageCount) return ZU_RESULT_BAD_ARG;
  if (!image) return ZU_RESULT_NULL;
  if (!isValid(image) || image->depth != IPL_DEPTH_8U) return ZU_RESULT_BAD_ARG;
  // The colour model is a four-byte field without a guaranteed terminator, hence memcmp. For "RGB"
  // the fourth byte compared is the zero, so "RGBA" does not match.
  const bool gray = std::memcmp(image->colorModel, "GRAY", 4) == 0;
  const bool rgb = std::memcmp(image->colorModel, "RGB", 4) == 0;
  if ((gray && image->nChannels != 1) || (rgb && image->nChannels != 3)) return ZU_RESULT_BAD_ARG;
  ZuImage** dst = &s->ext->debugImages[slot];
  // Slots are kept with three channels whatever the source has, which lets
  // zuCommonStorage_GetDebugImageById check one channel count only.
  if (ensureImage(dst, image->width, image->height, IPL_DEPTH_8U, 3) != ZU_RESULT_OK)
    return ZU_RESULT_NO_MEMORY;
  try {
    cv::Mat d = mat(*dst);
    // A colour model that is neither of the two is no error: the slot becomes black and the call
    // succeeds.
    if (gray)
      cv::cvtColor(mat(image), d, cv::COLOR_GRAY2BGR);
    else if (rgb)
      mat(image).copyTo(d);
    else
      d.setTo(cv::Scalar::all(0));
  } catch (const cv::Exception&) {
    return ZU_RESULT_FAIL;
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuCommonStorage_GetDebugImageById(zuAllData* data, int id, iImage* image) {
  zuCommonStorage* s = storageOf(data);
  if (!s) return ZU_RESULT_NULL;
  IplImage dst;
  // The header wraps the caller's own buffer, so the drawing below writes straight into it.
  if (iImage_WrapAsZuImage(image, &dst) != 1) return ZU_RESULT_FAIL;
  // An id out of range is treated like a slot never filled: the caller gets a black image and
  // success.
  ZuImage* slot = id >= 0 && id < kZuDebugImageCount ? s->ext->debugImages[id] : nullptr;
  try {
    cv::Mat d = mat(&dst);
    if (slot) {
      // Without equal channel counts cv::resize would give d a new buffer and the caller's pixels
      // would stay unwritten.
      if (dst.nChannels != slot->nChannels) return ZU_RESULT_BAD_ARG;
      cv::resize(mat(slot), d, d.size(), 0, 0, cv::INTER_LINEAR);
    } else {
      d.setTo(cv::Scalar::all(0));
    }
  } catch (const cv::Exception&) {
    return ZU_RESULT_FAIL;
  }
  return ZU_RESULT_OK;
}

int zuCommonStorage_GetDebugImageCount(zuAllData*) { return kZuDebugImageCount; }
