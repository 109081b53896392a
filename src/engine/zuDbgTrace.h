// zuDbgTrace: the trace hooks. Every export calls them on entry and exit, and the stage
// pipeline after each stage, with function and stage names. They do nothing: they are the seam
// where a developer build attaches its tracing.
#ifndef ZU_ENGINE_ZUDBGTRACE_H
#define ZU_ENGINE_ZUDBGTRACE_H

struct zuEngine;

void zuDbgTrace_Enter(const char* functionName, int level);
void zuDbgTrace_Leave(const char* functionName, int level, int result);
void zuDbgTrace_EnterInstance(const char* functionName, int level, const zuEngine* handle);
void zuDbgTrace_LeaveInstance(const char* functionName, int level, int result,
                              const zuEngine* handle);
void zuDbgTrace_LeaveWithLine(const char* functionName, int level, int result, int sourceLine);
void zuDbgTrace_Stage(const char* stageName, const zuEngine* instance);
void zuDbgTrace_Instance(int event);  // 0 init, 1 process, 2 release
void zuDbgTrace_ScalarProperty(int isSet, const zuEngine* handle, int id, const void* cell);
void zuDbgTrace_VideoFormat(const zuEngine* handle, int pixelFormat, int width, int height);
void zuDbgTrace_Value(int value);

#endif  // ZU_ENGINE_ZUDBGTRACE_H
