// Tracker type 1, the correspondence tracker (the default): assigns the frame's blobs to the
// objects by the pixel overlap of each blob with each object's footprint of the previous frame,
// with and without the object's predicted motion. A blob on exactly one object goes to it; a blob
// on several established objects is split pixel by pixel among them, seeded by their shifted
// footprints and grown by colour and neighbourhood; the matching repeats until the number of
// unmeasured objects stops changing. Leftover blobs go to the nearest lost object, to an object
// whose size they restore, or by box overlap; blobs that drifted away from a multi-blob object
// are detached again. The shared frame cycle (zuTrackerManager_Cycle.h) frames the matching.
//
// zuCorrespondenceTable caches the overlap counts of the frame: an object x blob matrix whose
// cells hold up to two counts keyed by a shift. An object's row is its corrRow, a blob's column
// its trackLink, both -1 until they first store a count in the frame.
#ifndef ZU_ENGINE_TRACKERS_ZUCORRESPONDENCETRACKER_H
#define ZU_ENGINE_TRACKERS_ZUCORRESPONDENCETRACKER_H

#include <cstdint>

#include "CommonClasses/zuDynArray.h"
#include "ObjectDetection/zuBlob.h"
#include "ObjectDetection/zuObject.h"
#include "Trackers/zuTrackerManager.h"
#include "zuEngineResult.h"
#include "zuImage.h"

struct zuObjectList;

struct zuCorrespondenceEntry {
  int32_t dx, dy;
  int32_t overlap;
};

struct zuCorrespondenceCell {
  int32_t count;  // 0..2 entries in use
  zuCorrespondenceEntry entries[2];
};

struct zuCorrespondenceTable {
  int32_t rows;      // allocated rows (objects)
  int32_t cols;      // allocated columns (blobs)
  int32_t usedRows;  // rows given out in this frame
  int32_t usedCols;  // columns given out in this frame
  zuCorrespondenceCell* cells;  // rows x cols, row-major, from the memory pool
};

// Reassignment image values beside the candidate numbers 1..k.
enum { kZuReassignContested = 65534, kZuReassignFree = 65535 };

// One candidate of a shared blob: object index (-1 dropped), motion flag, confirmed flag.
struct zuSplitCandidate {
  int32_t object;
  int32_t motion;
  int32_t confirmed;
};
enum { kZuSplitCandidateSize = static_cast<int>(sizeof(zuSplitCandidate)) };

// Zeroes the record and grows it to 10 x 10. 1; -2 null; -4 out of memory.
zuEngineResult zuCorrespondenceTable_Init(zuCorrespondenceTable* table);
// A new cell block of (rows + moreRows) x (cols + moreCols) cells with every count 0 and the old
// cells at their row and column. With moreCols < 1 and moreRows <= 0 only the sizes change. 1;
// -2 null; -1 sizes that overflow; -4 out of memory (the table is unchanged).
zuEngineResult zuCorrespondenceTable_Grow(zuCorrespondenceTable* table, int moreRows,
                                          int moreCols);
// Every count 0, no row or column given out, every object's corrRow and every blob's trackLink
// -1. 1; -2 null table.
zuEngineResult zuCorrespondenceTable_Reset(zuCorrespondenceTable* table, zuObjectList* objects,
                                           zuDynArray* blobs);
// 1 and the cached overlap for (dx, dy); 0 when there is none.
zuEngineResult zuCorrespondenceTable_Lookup(const zuCorrespondenceTable* table,
                                            const zuObject* object, const zuBlob* blob, int dx,
                                            int dy, int* overlap);
// Stores the overlap for (dx, dy), giving out a row and a column when needed: the entry with the
// same shift is updated, else appended while the cell has room, else entry 0 is overwritten. 1; 0
// when the table cannot grow; -2 null.
zuEngineResult zuCorrespondenceTable_Store(zuCorrespondenceTable* table, zuObject* object,
                                           zuBlob* blob, int dx, int dy, int overlap);
// Frees the cell block (sizes 0). 1; -2 null.
zuEngineResult zuCorrespondenceTable_FreeCells(zuCorrespondenceTable* table);

// One frame of tracker type 1. 1; 0 null module.
zuEngineResult zuTrackerManager_TrackByCorrespondence(zuTrackerManager* module);
// The object's predicted displacement since the previous frame (direction times the engine time
// step, rounded half away from zero). 1; -2 null.
zuEngineResult zuTrackerManager_PredictShift(zuTrackerManager* module, const zuObject* object,
                                             int* dx, int* dy);
// Pixels of the blob's box (clipped) that carry blobLabel in the blob label image and, shifted by
// (dx, dy), objectLabel in the previous object label image. -1 on bad images.
int zuTrackerManager_CountOverlap(zuTrackerManager* module, const zuObject* object,
                                  const ZuImage* prevObjectLabels, int objectLabel,
                                  const zuBlob* blob, const ZuImage* blobLabels, int blobLabel,
                                  int dx, int dy);
// CountOverlap through the table's cache.
int zuTrackerManager_CachedOverlap(zuTrackerManager* module, zuObject* object,
                                   const ZuImage* prevObjectLabels, int objectLabel, zuBlob* blob,
                                   const ZuImage* blobLabels, int blobLabel, int dx, int dy);
// Overlap of blob blobIndex with the previous footprint of object objectIndex, shifted back by
// the predicted motion with withMotion. 1; 0 when the blob or object does not exist; -2 null.
zuEngineResult zuTrackerManager_BlobObjectOverlap(zuTrackerManager* module, int blobIndex,
                                                  int objectIndex, int withMotion, int* overlap);

#endif  // ZU_ENGINE_TRACKERS_ZUCORRESPONDENCETRACKER_H
