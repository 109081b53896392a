/* The JSON property document: a channel's whole configuration as one JSON text.
 *
 * The root object has one member per exported property, in a fixed order, named by its I_PROP_
 * name and holding {"id", "type", "value"}: "type" is the value-type name ("float", "int",
 * "char", a record or enumeration name), "value" the value in the form of its kind (a number,
 * a text, a record object, a collection as an object keyed by the element keys in decimal, an
 * array as a JSON array; images carry their bytes as an integer array). Read-only properties
 * are written too and skipped when a document is applied.
 */
#ifndef ZUENGINE_ZUENGINEJSON_H
#define ZUENGINE_ZUENGINEJSON_H

#include "zuengine/zuEngineProperties.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The seven read functions the export reads the properties through. */
typedef struct zuPropertyAccessorTable {
  int (*getScalar)(zuEngine* handle, int id, void* value4);
  int (*getString)(zuEngine* handle, int id, char* buffer, int bufferSize, int* length);
  int (*getElement)(zuEngine* handle, int id, int key, void* element);
  int (*getKeys)(zuEngine* handle, int id, int* keys, int capacity, int* count);
  int (*getCollectionSize)(zuEngine* handle, int id, int* size);
  int (*getArrayElement)(zuEngine* handle, int id, int index, void* element);
  int (*getArraySize)(zuEngine* handle, int id, int* size);
} zuPropertyAccessors;

/* Writes the document, indented, into buffer: 1 with *length the text length (the terminating
 * zero is written too); -4 and *length 0 when the text needs bufferSize bytes or more (the last
 * error text then says how many); 0 when a property cannot be read or written (the last error
 * text holds the reason, if any); -2 null argument. */
ZU_API int zuEngineManager_GetAllProperties(zuEngine* handle, char* buffer, unsigned bufferSize,
                                            unsigned* length);

/* Applies a document: entry by entry by "id", the video scale factor first; entries of
 * read-only or unknown ids are skipped. The text must end within maxLength bytes. 1 when every
 * entry was applied or skipped; 0 for a text that is no document, a malformed entry or a
 * refused value (the last error text holds the reason; entries applied before stay applied);
 * -2 null handle or text. The table of the _Dev form is not used. */
ZU_API int zuEngineManager_SetAllProperties(zuEngine* handle, const char* json,
                                            unsigned maxLength);
ZU_API int zuEngineManager_SetAllProperties_Dev(zuPropertyAccessors* table, zuEngine* handle,
                                                const char* json, unsigned maxLength);

#ifdef __cplusplus
}
#endif

#endif /* ZUENGINE_ZUENGINEJSON_H */
