/* ZUEngine host interface.
 *
 * A host creates one engine instance per video channel with zuEngineManager_Init, drives it from
 * one thread, and releases it with zuEngineManager_Release. Every function returns the engine
 * result code: 1 success, 0 failure, -1 bad argument, -2 null handle or pointer, -4 out of
 * memory, -5 value not supported, -6 id, format or mode not supported, -7 no maximum buffer
 * size, -8 no range. No function lets an exception out.
 */
#ifndef ZUENGINE_ZUENGINEMANAGER_H
#define ZUENGINE_ZUENGINEMANAGER_H

#include "zuengine/zuEngineImage.h"
#include "zuengine/zuEngineJson.h"
#include "zuengine/zuEngineProperties.h"
#include "zuengine/zuEngineRecords.h"
#include "zuengine/zuEngineVersion.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ZU_API marks the exported functions (zuengine/zuEngineProperties.h defines it); zuEngine, the
 * instance, which hosts hold only through its handle, is declared there too, once. */

/* Lifecycle. A host calls zuEngineManager_Init, then zuEngineManager_SetVideoFormat with the
 * channel's format, then sets its properties, then hands in frames. Settings made before the
 * first real video format return to their defaults. */

/* A new instance with a placeholder 1x1 format, or null when it cannot be created. */
ZU_API zuEngine* zuEngineManager_Init(void);

/* pixelFormat 0 to 9; width and height 1 to 16384 (even where the format subsamples them);
 * scalePreset, the internal resolution: 0 320x240, 1 240x180, 2 160x120, 3 640x480, 4 80x60,
 * 5 the input size, 6 120x90 (any preset while property 10019 holds a fixed factor). 1 when
 * the instance was rebuilt for the format and the settings of the previous format were
 * carried over; 0 when one of them was refused; -1 bad size, negative preset or odd size for a
 * subsampled format (nothing changes); -2 null handle; -4 out of memory (also when the copy of
 * the settings cannot be taken: nothing changes); -6 a pixel format or a preset above 6 without
 * a fixed factor, which are not supported (nothing changes).
 * After a failed rebuild the instance refuses frames until a set-video-format succeeds; the
 * settings, zones and lines stay. */
ZU_API int zuEngineManager_SetVideoFormat(zuEngine* handle, int pixelFormat, int width,
                                          int height, int scalePreset);

/* Releases the per-format buffers; settings stay. Frames are refused until the next
 * zuEngineManager_SetVideoFormat. */
ZU_API int zuEngineManager_Clear(zuEngine* handle);

/* Restarts background learning. */
ZU_API int zuEngineManager_RelearnBG(zuEngine* handle);

/* Learns the background from a frame in the instance's pixel format. */
ZU_API int zuEngineManager_LearnBackground(zuEngine* handle, iImage* plane1, iImage* plane2,
                                           iImage* plane3);

/* Learns the background from an 8-bit 3-channel image of any size (-1 for another channel
 * count). */
ZU_API int zuEngineManager_LearnBackGround_RGB24(zuEngine* handle, iImage* rgb);

/* Zero-fills size bytes of buf and copies at most min(size, 512) - 1 characters of the last
 * error text; *length receives the number copied. -1 for a size below 1. */
ZU_API int zuEngineManager_GetLastError(zuEngine* handle, char* buf, int size, int* length);

/* Destroys the instance. 1 also for a null address or handle. The host's handle variable keeps
 * its value: the host discards it itself. */
ZU_API int zuEngineManager_Release(zuEngine** handle);

/* Frames. plane1 to plane3 hold the frame in the pixel format of the video format, at its size:
 * 0, 7, 9 one plane (plane2 and plane3 null or without pixels), 5, 6, 8 two planes (plane3
 * null), 1, 2 three planes. dateTime is null (the system clock's local time is used) or six
 * ints: year, month 1-12, day, hour, minute, second. timestampMs is the host's clock. The
 * planes are used in place (not copied) and must stay valid until the call returns. 1 for every
 * frame, processed, skipped by the processing rate or refused (planes that do not fit the
 * format); -2 for a null handle. */
ZU_API int zuEngineManager_Process(zuEngine* handle, iImage* plane1, iImage* plane2,
                                   iImage* plane3, int* dateTime, uint32_t timestampMs);

/* Results of the last processed frame, in pixels of the input frame. Each copy function
 * returns -2 for a null handle, buffer or count and -1 for a negative capacity (count 0). */

/* Number of zuBlobOutput records the frame's blob list holds. */
ZU_API int zuEngineManager_GetBlobsCount(zuEngine* handle, int* count);
/* All blobs or none: -1 (count 0) when they are more than capacity. */
ZU_API int zuEngineManager_GetBlobs(zuEngine* handle, void* buf, int capacity, int* count);
/* Number of zuObjectOutput records. */
ZU_API int zuEngineManager_GetObjectsCount(zuEngine* handle, int* count);
/* The first min(capacity, records) zuObjectOutput records. */
ZU_API int zuEngineManager_GetObjects(zuEngine* handle, void* buf, int capacity, int* count);
/* Number of zuEventOutput records zuEngineManager_GetEvents would copy. */
ZU_API int zuEngineManager_GetEventsCount(zuEngine* handle, int* count);
/* The frame's events as zuEventOutput records; -1 with count = records written when capacity
 * is too small. */
ZU_API int zuEngineManager_GetEvents(zuEngine* handle, void* buf, int capacity, int* count);
/* Objects nested in the group with the output id that have an output id themselves. */
ZU_API int zuEngineManager_GetNestedObjectsCount(zuEngine* handle, int outputId, int* count);
/* Their output ids, at most capacity; 0 for an output id the engine does not know, -1 for one
 * whose object is gone. */
ZU_API int zuEngineManager_GetNestedObjectsIds(zuEngine* handle, int outputId, int* ids,
                                               int capacity, int* count);

/* Properties: zuengine/zuEngineProperties.h; the JSON property document:
 * zuengine/zuEngineJson.h. */

#ifdef __cplusplus
}
#endif

#endif /* ZUENGINE_ZUENGINEMANAGER_H */
