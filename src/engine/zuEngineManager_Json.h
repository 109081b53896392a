// The engine side of the JSON property document (zuengine/zuEngineJson.h): the instance's
// accessor table, the per-property export and import steps and the fixed export order.
#ifndef ZU_ENGINE_ZUENGINEMANAGER_JSON_H
#define ZU_ENGINE_ZUENGINEMANAGER_JSON_H

#include "zuEngine.h"
#include "zuEngineResult.h"
#include "zu_core/zu_document.h"
#include "zuengine/zuEngineJson.h"

enum { kZuJsonExportCount = 117 };

// The id of entry i of the export order, 0 <= i < kZuJsonExportCount; 0 outside.
int zuPropertyJson_ExportId(int index);
// 1 when id is in the export order, else 0.
int zuPropertyJson_IsExported(int id);

// A zeroed value for reading scalar id of value type type: a record whose image members, or an
// image, take the geometry of the image the engine stores for id (the ignore, auxiliary and
// crowd masks), else the create-value size; a 4-byte cell for the number types. Released with
// zuPropertyJson_ReleaseValue. 1; -2 null; 0 or -4 when it cannot be made.
zuEngineResult zuPropertyJson_CreateStoredValue(zuEngine* engine, int id, int type, void** value);
// A value for element key of collection id: a mask-bearing record whose masks take the size
// of the stored element's masks (empty masks for an empty one); for other records, and keys
// the settings do not hold, the value zuEngineManager_CreatePropertyValue gives.
zuEngineResult zuPropertyJson_CreateElementValue(zuEngine* engine, int id, int type, int key,
                                                 void** value);
void zuPropertyJson_ReleaseValue(int type, void** value);

// The zeroed table from the memory pool into *slot: 1; -2 null slot; -4 out of memory.
zuEngineResult zuPropertyAccessors_Create(zuPropertyAccessors** slot);
// Writes the seven read functions into the table: 1; -2 null.
zuEngineResult zuPropertyAccessors_Fill(zuPropertyAccessors* table);
// Frees the table and clears *slot: 1, also when there is none; -2 null slot.
zuEngineResult zuPropertyAccessors_Destroy(zuPropertyAccessors** slot);

// The document export of zuEngineManager_GetAllProperties through any accessor table (tests
// pass tables of their own; the library never exports a function that calls a caller's
// table): its results, and -2 for a null table.
int zuPropertyJson_ExportAll(zuPropertyAccessors* table, zuEngine* handle, char* buffer,
                             unsigned bufferSize, unsigned* length);

// Writes "id", "type" and "value" of one exported property into its entry object. 1; 0 when
// the value cannot be created or read; -6 for an id outside the export order. Throws
// zu::Exception when the document cannot take it.
zuEngineResult zuPropertyJson_ExportProperty(zuPropertyAccessors* table, zuEngine* handle,
                                             zu::Builder& entry, int id);
// Applies one document entry. 1 applied; 0 refused or malformed (the reason, if any, in the
// last-error text); -6 an id without an importer (read-only, unknown or not exported).
zuEngineResult zuPropertyJson_ImportProperty(zuEngine* handle, int id, const zu::Value& entry);

#endif  // ZU_ENGINE_ZUENGINEMANAGER_JSON_H
