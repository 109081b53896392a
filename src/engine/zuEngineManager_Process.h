// Frame entry: the steps of zuEngineManager_Process (include/zuengine/zuEngineManager.h).
// Each frame is stamped with a date, passes the frame-rate gate on the engine clock, has its
// planes checked against the pixel format and wrapped without copying as the input plane
// headers, and, when the gate says so, runs the stage pipeline zuEngine_Process. The host's
// buffers must stay valid until zuEngineManager_Process returns. Two one-shot dumps (armed by
// the string properties 11001 and 11002) write the raw input plane and the processed colour
// frame to files named after a host prefix.
#ifndef ZU_ENGINE_ZUENGINEMANAGER_PROCESS_H
#define ZU_ENGINE_ZUENGINEMANAGER_PROCESS_H

#include <cstdint>

#include "zuEngine.h"
#include "zuEngineResult.h"
#include "zuengine/zuEngineImage.h"

// frameDateTime and frameTime of the live settings: from the six host ints (year, month 1-12,
// day, hour, minute, second; local time, daylight saving looked up) or, for a null dateTime,
// from the system clock. 1; -2 when the instance is not set up.
zuEngineResult zuEngineManager_SetFrameDate(zuEngine* engine, const int* dateTime);

// Advances the engine clock with the host timestamp and decides whether the frame is
// processed. With a processing rate that is not positive every frame is; otherwise a frame is
// processed when the milliseconds carried from earlier frames plus this frame's step reach the
// period 1000 / rate (whole milliseconds), the rest being carried, or when the clock reports a
// discontinuity. The very first frame only starts the clock. The clock is stored for every
// frame, so engine time follows the host clock also across skipped frames. 1; -2 when the
// instance is not set up.
zuEngineResult zuEngineManager_FrameRateGate(zuEngine* engine, uint32_t timestampMs, int* process);

// Plane geometry of a pixel format at a frame size: plane index 0 to 2 -> width, height and
// bytes per pixel of the 8-bit plane the converters read. 0 when the format has no such
// plane (or no 8-bit one), else 1.
int zuEngineManager_PlaneGeometry(int pixelFormat, int width, int height, int index,
                                  int* planeWidth, int* planeHeight, int* bytesPerPixel);

// One-shot dump of the raw input (armed by property 11001): plane 1 and, for pixel formats 5
// and 6, plane 2, into "<prefix>_w<width>h<height>p<step>". The prefix is used once. 1 without
// a prefix or when written; 0 for a name that is too long or a file that cannot be created.
zuEngineResult zuEngineManager_DumpInputFrame(zuEngine* engine, const iImage* plane1,
                                              const iImage* plane2);
// One-shot dump of the frame's colour image (armed by property 11002) after the pipeline, when
// the frame computed it. 1 without a prefix or when written; 0 otherwise.
zuEngineResult zuEngineManager_DumpProcessedFrame(zuEngine* engine);

// The status squares drawn into the host's three-channel plane 1 (property 10011; 520 adds
// the tracker's state). 1; -2 when the instance is not set up.
zuEngineResult _zuEngine_ProcessIndicator(zuEngine* engine);

// The shadow step of the pipeline, right after foreground extraction: when the instance has the
// optional shadow module, re-initialises it with properties 121 and 109 and the internal size
// and, while 121 is on, marks shadow in the foreground mask from the storage's colour frame and
// background. The module's result; 1 without a shadow module; -2 when the instance is not set up.
zuEngineResult zuEngine_ShadowStep(zuEngine* engine);

// The stage pipeline for a frame whose planes are wrapped. A skipped frame (process 0) only
// empties the output event list. 0 while no real format is set, else 1; -2 for an incomplete
// instance.
zuEngineResult zuEngine_Process(zuEngine* engine, int process);

#endif  // ZU_ENGINE_ZUENGINEMANAGER_PROCESS_H
