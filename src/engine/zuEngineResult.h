// The engine result code returned by the engine proper and the exported interface.
#ifndef ZU_ENGINE_ZUENGINERESULT_H
#define ZU_ENGINE_ZUENGINERESULT_H

typedef int zuEngineResult;

enum {
  ZU_RESULT_OK = 1,                 // success
  ZU_RESULT_FAIL = 0,               // failure
  ZU_RESULT_BAD_ARG = -1,           // bad argument value or buffer too small
  ZU_RESULT_NULL = -2,              // null handle or pointer, or instance not set up
  ZU_RESULT_NO_MEMORY = -4,         // out of memory, or JSON text too long for the buffer
  ZU_RESULT_NOT_SUPPORTED_VALUE = -5,
  ZU_RESULT_NOT_SUPPORTED = -6,     // property id, format or mode not supported
  ZU_RESULT_NO_BUFFER_SIZE = -7,    // property without a maximum buffer size
  ZU_RESULT_NO_RANGE = -8,          // property without a range
};

#endif  // ZU_ENGINE_ZUENGINERESULT_H
