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
#include "zuengine/zuEngineVersion.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZU_API __attribute__((visibility("default")))
#else
#define ZU_API
#endif

/* The instance; hosts hold it only through this handle. */
typedef struct zuEngine zuEngine;

/* Properties served so far. */
#define I_PROP_SIMD_ENABLED 10030
#define I_PROP_SIMD_AVAILABLE 10031

ZU_API zuEngine* zuEngineManager_Init(void);
ZU_API int zuEngineManager_Release(zuEngine** handle);
ZU_API int zuEngineManager_ScalarProperty_GetValue(zuEngine* handle, int id, void* value4);

#ifdef __cplusplus
}
#endif

#endif /* ZUENGINE_ZUENGINEMANAGER_H */
