// Settings carried across a change of video format. Before the instance is rebuilt for a new
// format every writable setting is read through the property functions into a saved copy
// (numbers, texts, records with their images at their stored size, the model rectangles and
// the zone and line collections); after the rebuild every saved setting that differs from
// the value the rebuild left is set again through the property functions. The block model's
// settings are read from the block model whatever extractor runs (another extractor's getter
// does not give them) and set again through the property functions, which store them in every
// extractor mode. The scale settings
// (10006, 10008, 10019), the work mode (900) and the word of property 10101 are not carried:
// the new format sets the scale, the work mode would re-run a preset over the carried values,
// and 10101 returns to 0 with every format.
#ifndef ZU_ENGINE_ZUENGINEMANAGER_REAPPLY_H
#define ZU_ENGINE_ZUENGINEMANAGER_REAPPLY_H

#include "zuEngine.h"
#include "zuEngineResult.h"

struct zuSavedSettings;

// The saved copy of every setting the instance serves now. 1; -2 null argument; -4 out of
// memory (nothing saved).
zuEngineResult zuEngineManager_SaveSettings(zuEngine* engine, zuSavedSettings** saved);
// Sets every saved setting that differs from the live one, all of them even after a refusal:
// scene settings first, then the other numbers and records in id order, texts, the model
// rectangles, and the collections (emptied, except the counting lines, then filled key by
// key in their saved order). 1 when every set returned 1 (or -6, a setting the current build
// refuses); 0 when any was refused; -2 null argument.
zuEngineResult zuEngineManager_ReapplySettings(zuEngine* engine, const zuSavedSettings* saved);
// Frees the copy and its values; *saved = null. 1, also for none; -2 null address.
zuEngineResult zuEngineManager_ReleaseSavedSettings(zuSavedSettings** saved);

#endif  // ZU_ENGINE_ZUENGINEMANAGER_REAPPLY_H
