// zuPropertyValues: creation and release of the property value records (zuengine/
// zuEnginePropertyValues.h) by value type. A record comes zeroed from the memory pool; each of
// its mask members is a zeroed 8-bit one-channel image of the create-value size (properties 903
// and 904) with packed rows; the heat-map result's two images hold 4-byte cells. Release frees
// every member's pixels, then the record.
#ifndef ZU_ENGINE_ZUPROPERTYVALUES_H
#define ZU_ENGINE_ZUPROPERTYVALUES_H

#include <cstddef>

#include "zuEngineResult.h"
#include "zuengine/zuEnginePropertyValues.h"

// Bytes of the record of a value type (3 to 27), 0 for others (scalars, texts, unknown).
size_t zuPropertyValues_RecordSize(int valueType);
// A new record of valueType into *value; width and height are the mask size. 1; -2 null value;
// -1 a negative size; -6 a type without a record; -4 out of memory (nothing left allocated,
// *value null).
zuEngineResult zuPropertyValues_Create(int valueType, int width, int height, void** value);
// Frees the record's image members and the record; *value = null. 1, also for an empty
// pointer; -2 null address; -6 a type without a record (nothing freed).
zuEngineResult zuPropertyValues_Release(int valueType, void** value);

// The one 8-bit mask member of a zone record (intrusion, left/removed, wrong direction, motion,
// activity, ad and service monitor, speed zones, the crowd mask record); null for every other
// type, including the queue record with its two masks and the plain image.
iImage* zuPropertyValues_ZoneMask(int valueType, void* record);

// True when a host record of valueType may be stored: each of its image members either holds
// no pixels (size 0, and no data or a zero side) or is well-formed (size = row step x height in
// 64 bits, row step at least the row): a zone or area mask as an 8-bit image of exactly one
// channel (iImage_WrapAsZuImage), the heat-map cells with their 4 bytes per pixel; and each
// float field is finite (a region's coordinates within +-1e6 percent as well). False for a null
// record; true for a type without a record. The one check every zone family and the crowd
// area make before anything is stored.
bool zuPropertyValues_IsStorable(int valueType, const void* record);
// True when the mask members of a caller's record of valueType can receive a stored record's
// masks (zuPropertyValues_CopyOut): each is empty (no buffer, which then learns the stored
// geometry) or an 8-bit image of exactly one channel. False for a null record; true for a
// type without masks.
bool zuPropertyValues_CanReceive(int valueType, const void* record);

// Element copies of the collections that keep host records (zones and lines of value types 3 to
// 21). CopyIn fills element with the host record, each mask member an own pool copy of the
// host's pixels (an empty image when the host's mask is empty or malformed). CopyOut fills the
// host record from element: the fields, and each mask into the host's own mask buffer, copied or
// resized by nearest neighbour (zeroed when the stored mask is empty; an empty host mask learns
// the stored geometry without pixels). FreeMembers releases the mask pixels an element owns.
// Nothing for a type without a record.
void zuPropertyValues_CopyIn(int valueType, const void* host, void* element);
void zuPropertyValues_CopyOut(int valueType, const void* element, void* host);
void zuPropertyValues_FreeMembers(int valueType, void* element);

#endif  // ZU_ENGINE_ZUPROPERTYVALUES_H
