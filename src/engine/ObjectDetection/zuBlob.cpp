// The blob array helpers: records are appended zero-filled, so a new blob never inherits
// tracker words or a colour from earlier contents of the memory.
#include "ObjectDetection/zuBlob.h"

zuEngineResult zuBlobArray_AppendBox(zuDynArray* blobs, const ZuRect* box) {
  if (blobs == nullptr || box == nullptr) return ZU_RESULT_NULL;
  const zuBlob blob = blobWithBox(*box);
  return zuDynArray_Append(blobs, &blob);
}

zuEngineResult zuBlobArray_Clear(zuDynArray* blobs) {
  if (blobs == nullptr) return ZU_RESULT_NULL;
  return zuDynArray_Resize(blobs, 0);
}
