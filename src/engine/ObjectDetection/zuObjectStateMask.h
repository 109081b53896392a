// The object state mask that background learning reads: the pixels of every tracked object carry
// a code for its motion state over the binarised motion cells.
#ifndef ZU_ENGINE_OBJECTDETECTION_ZUOBJECTSTATEMASK_H
#define ZU_ENGINE_OBJECTDETECTION_ZUOBJECTSTATEMASK_H

#include "ObjectDetection/zuObject.h"

// Codes of the cell mode: object pixel in a cell without or with recent motion.
enum { kZuObjectStateCellQuiet = 5, kZuObjectStateCellActive = 6 };

// Paints the objects of the common data's object list into the 8-bit internal-size mask. Young
// objects (never confirmed, and at most I_PROP_OBJ_DOUBT_MSEC old or at most two frames) mark
// their box grown by one pixel and their path boxes with 9 wherever the mask is 0. Older objects
// paint their labelled pixels inside the grown box with their stationary state over durationMs
// (1, 2 or 4; 1 becomes 9 once validation passed). With I_PROP_BG_LEARN_STATIONARY_OBJS 2 the
// states other than 4 are painted 5 or 6 from the motion-cell image for 1.1 x durationMs; above
// 2 they are not painted. secondMs is accepted and not used; flag is accepted for the caller's
// cache.
// With I_PROP_BG_LEARN_STATIONARY_OBJS non-zero the common data's cell still-time map is kept:
// an object that has stayed put for 3 s or more raises the still time of the motion cells under
// its box whose top-left pixel it covers and that have not changed for a tenth of that time; the
// mean of those cells (S) makes the object still (4) once it reaches durationMs. Overrides: with
// ghost suppression (223) an object near its entry point with S above the suppression time (224)
// and no recent motion of that age in its box is still; with property 226 an object of which more
// than a tenth of its previous pixel count lies on the storage's change mask is moving. A moving
// object with S of 3 s or more is set to 255 in the storage's stationary-object image, which each
// build clears first.
// 1 (also without an object list or label image); -2 null; -1 for a mask that is not 8-bit one
// channel of the internal size, a duration that is negative or not finite, or a motion cell size
// below 1 while the mode is non-zero; -4 when the cell map cannot be made.
zuEngineResult zuObject_BuildStateMask(zuAllData* data, float durationMs, float secondMs, int flag,
                                       ZuImage* mask);

// Left or removed: inside the box grown by 5 pixels (clipped), the pixels whose frame and
// background luminance differ by more than 100 - min(sensitivity, 100) (100 when sensitivity is
// not positive), ORed with the foreground mask (may be null), are outlined; the largest outer
// contour by box area is filled and a ring around it (its 3 x 3 dilation minus its double
// erosion) is taken. *result = 1 when the frame's gradient energy gx^2 + gy^2 on the ring exceeds
// the background's (the object was left in front of the background), else 2 (also without a
// contour). All images 8-bit one channel of one size (gradients 8U or 8S). 1; -2 null; -1 for
// images that do not match.
zuEngineResult zuObject_EdgeVerdict(const ZuImage* frame, const ZuImage* background,
                                    const ZuImage* foreground, const ZuImage* frameGx,
                                    const ZuImage* frameGy, const ZuImage* backgroundGx,
                                    const ZuImage* backgroundGy, ZuRect box, int sensitivity,
                                    int* result);

// The edge verdict on the storage's images for the box (x, y, w, h): frame and background
// luminance, the foreground mask of the common data (when it matches), the 8-bit gradients of
// both, the sensitivity of the settings. work (optional, 8-bit internal size) receives the dilated
// region inside the box grown by 5 pixels. 1; -2 null; -1 a work image that does not match; the
// storage getters' failures; 0 when OpenCV refuses.
zuEngineResult zuObject_TestLeftOrRemoved(zuAllData* data, int x, int y, int w, int h,
                                          int* result, ZuImage* work);

// Left/removed marks, after tracking: the storage's scratch mask is zeroed; every confirmed object
// whose centroid moved by more than 4 pixels in x or y since the last frame restarts its still time
// and drops its candidate verdict; a still object without a verdict runs the edge test at most
// every 200 ms during its first 3 s of stillness (two different results start the 3 s again) and
// then takes the candidate as its leftState (1 left, 2 removed). Every confirmed object's pixels
// inside its box carry its leftState in the scratch mask. 1; -2 null; the scratch mask's failure.
zuEngineResult zuObjectList_UpdateLeftMarks(zuAllData* data);

#endif  // ZU_ENGINE_OBJECTDETECTION_ZUOBJECTSTATEMASK_H
