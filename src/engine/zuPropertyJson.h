// zuPropertyJson: the JSON forms of the property value records (zuengine/
// zuEnginePropertyValues.h). A writer adds a record to a document as an object whose members
// are the record's fields in record order, under the field names; a reader fills a record from
// such an object. The JSON property export and import call them.
//
// Writers: identifiers, image fields and other unsigned fields are written zero-extended,
// other integers sign-extended, floats as doubles. A float that is not finite has no JSON form
// and throws. Under a null name the record is added as an unnamed array item.
//
// Readers check what they take from the document before storing it: integer fields come only
// from integer members (their low 32 bits), float fields from numbers within the float range,
// fixed arrays must not be longer than the record's array, and an image must describe a
// consistent one-byte-per-pixel mask (width and height within kZuJsonMaxImageSide, size equal
// to the row step times the height, one "data" item per byte) that fits the pixel buffer the
// record already owns; nothing is allocated. Every refusal and every missing member throws
// zu::Exception; fields read before it keep their new values.
#ifndef ZU_ENGINE_ZUPROPERTYJSON_H
#define ZU_ENGINE_ZUPROPERTYJSON_H

#include "zu_core/zu_document.h"
#include "zuengine/zuEnginePropertyValues.h"
#include "zuengine/zuEngineRecords.h"

enum { kZuJsonMaxImageSide = 16384 };

// The value-type name the document uses for a value type ("float", "int", "char", the record
// and enumeration names), or null for a code without one.
const char* zuPropertyJson_TypeName(int valueType);

// Writes the record of valueType (3 to 18, 21 to 24, 26, 27) under name; throws for other types.
void zuPropertyJson_WriteRecord(zu::Builder& parent, int valueType, const void* record,
                                const char* name);
// Reads the record of valueType from an object member; throws for other types.
void zuPropertyJson_ReadRecord(const zu::Value& object, int valueType, void* record);

// The members, one per record.
void zuPropertyJson_WriteDateTime(zu::Builder& parent, const zuDateTime* r, const char* name);
void zuPropertyJson_WriteImage(zu::Builder& parent, const iImage* r, const char* name);
void zuPropertyJson_WriteBBox(zu::Builder& parent, const zuBBox* r, const char* name);
void zuPropertyJson_WritePoint(zu::Builder& parent, const ZuPoint* r, const char* name);
void zuPropertyJson_WriteRegion(zu::Builder& parent, const iRegion* r, const char* name);
void zuPropertyJson_WriteFace(zu::Builder& parent, const iFace* r, const char* name);
void zuPropertyJson_WriteIntrusionDetector(zu::Builder& parent, const iIntrusionDetector* r,
                                           const char* name);
void zuPropertyJson_WriteIntrusionDetectorData(zu::Builder& parent, const iIntrusionDetectorData* r,
                                               const char* name);
void zuPropertyJson_WriteCounterLine(zu::Builder& parent, const iCounterLine* r, const char* name);
void zuPropertyJson_WriteCounterLineData(zu::Builder& parent, const iCounterLineData* r,
                                         const char* name);
void zuPropertyJson_WriteHeatMapInData(zu::Builder& parent, const iHeatMapInData* r,
                                       const char* name);
void zuPropertyJson_WriteHeatMapOutData(zu::Builder& parent, const iHeatMapOutData* r,
                                        const char* name);
void zuPropertyJson_WriteLeftRemovedDetector(zu::Builder& parent, const iLeftRemovedDetector* r,
                                             const char* name);
void zuPropertyJson_WriteWrongDirectionDetector(zu::Builder& parent,
                                                const iWrongDirectionDetector* r, const char* name);
void zuPropertyJson_WriteMotionDetector(zu::Builder& parent, const iMotionDetector* r,
                                        const char* name);
void zuPropertyJson_WriteMotionDetectorData(zu::Builder& parent, const iMotionDetectorData* r,
                                            const char* name);
void zuPropertyJson_WriteActivityDetector(zu::Builder& parent, const iActivityDetector* r,
                                          const char* name);
void zuPropertyJson_WriteActivityDetectorData(zu::Builder& parent, const iActivityDetectorData* r,
                                              const char* name);
void zuPropertyJson_WriteAdMonitor(zu::Builder& parent, const iAdMonitor* r, const char* name);
void zuPropertyJson_WriteAdMonitorData(zu::Builder& parent, const iAdMonitorData* r,
                                       const char* name);
void zuPropertyJson_WriteServiceMonitor(zu::Builder& parent, const iServiceMonitor* r,
                                        const char* name);
void zuPropertyJson_WriteServiceMonitorData(zu::Builder& parent, const iServiceMonitorData* r,
                                            const char* name);
void zuPropertyJson_WriteSpeedDetector(zu::Builder& parent, const iSpeedDetector* r,
                                       const char* name);
void zuPropertyJson_WriteCrowdDetectorInData(zu::Builder& parent, const iCrowdDetectorInData* r,
                                             const char* name);
void zuPropertyJson_WriteCrowdDetectorOutData(zu::Builder& parent, const iCrowdDetectorOutData* r,
                                              const char* name);

// The host's output records (no property carries them): the colour signature, path points,
// path boxes and class confidences as arrays of exactly their lengths, the colours as {"r",
// "g", "b"}, the enhanced signature entries as {"i_weight", "i_meanX", "i_meanY",
// "i_dispersionX", "i_dispersionY"}.
void zuPropertyJson_WriteObjectOutput(zu::Builder& parent, const zuObjectOutput* r,
                                      const char* name);
void zuPropertyJson_WriteEventOutput(zu::Builder& parent, const zuEventOutput* r, const char* name);
void zuPropertyJson_ReadObjectOutput(const zu::Value& object, zuObjectOutput* r);
void zuPropertyJson_ReadEventOutput(const zu::Value& object, zuEventOutput* r);

// Throws unless the object describes an image the image reader accepts into a buffer of its
// size (what the reader checks besides the buffer's capacity).
void zuPropertyJson_CheckImage(const zu::Value& object);

void zuPropertyJson_ReadDateTime(const zu::Value& object, zuDateTime* r);
void zuPropertyJson_ReadImage(const zu::Value& object, iImage* r);
void zuPropertyJson_ReadBBox(const zu::Value& object, zuBBox* r);
void zuPropertyJson_ReadPoint(const zu::Value& object, ZuPoint* r);
void zuPropertyJson_ReadRegion(const zu::Value& object, iRegion* r);
void zuPropertyJson_ReadFace(const zu::Value& object, iFace* r);
void zuPropertyJson_ReadIntrusionDetector(const zu::Value& object, iIntrusionDetector* r);
void zuPropertyJson_ReadIntrusionDetectorData(const zu::Value& object, iIntrusionDetectorData* r);
void zuPropertyJson_ReadCounterLine(const zu::Value& object, iCounterLine* r);
void zuPropertyJson_ReadCounterLineData(const zu::Value& object, iCounterLineData* r);
void zuPropertyJson_ReadHeatMapInData(const zu::Value& object, iHeatMapInData* r);
void zuPropertyJson_ReadHeatMapOutData(const zu::Value& object, iHeatMapOutData* r);
void zuPropertyJson_ReadLeftRemovedDetector(const zu::Value& object, iLeftRemovedDetector* r);
void zuPropertyJson_ReadWrongDirectionDetector(const zu::Value& object, iWrongDirectionDetector* r);
void zuPropertyJson_ReadMotionDetector(const zu::Value& object, iMotionDetector* r);
void zuPropertyJson_ReadMotionDetectorData(const zu::Value& object, iMotionDetectorData* r);
void zuPropertyJson_ReadActivityDetector(const zu::Value& object, iActivityDetector* r);
void zuPropertyJson_ReadActivityDetectorData(const zu::Value& object, iActivityDetectorData* r);
void zuPropertyJson_ReadAdMonitor(const zu::Value& object, iAdMonitor* r);
void zuPropertyJson_ReadAdMonitorData(const zu::Value& object, iAdMonitorData* r);
void zuPropertyJson_ReadServiceMonitor(const zu::Value& object, iServiceMonitor* r);
void zuPropertyJson_ReadServiceMonitorData(const zu::Value& object, iServiceMonitorData* r);
void zuPropertyJson_ReadSpeedDetector(const zu::Value& object, iSpeedDetector* r);
void zuPropertyJson_ReadCrowdDetectorInData(const zu::Value& object, iCrowdDetectorInData* r);
void zuPropertyJson_ReadCrowdDetectorOutData(const zu::Value& object, iCrowdDetectorOutData* r);

#endif  // ZU_ENGINE_ZUPROPERTYJSON_H
