/*
 * Gives the trace hooks empty bodies with unnamed parameters, so calls to them link and have no
 * effect; no argument is read, and a null pointer does no harm.
 */
#include "zuDbgTrace.h"

void zuDbgTrace_Enter(const char*, int) {}
void zuDbgTrace_Leave(const char*, int, int) {}
void zuDbgTrace_EnterInstance(const char*, int, const zuEngine*) {}
void zuDbgTrace_LeaveInstance(const char*, int, int, const zuEngine*) {}
void zuDbgTrace_LeaveWithLine(const char*, int, int, int) {}
void zuDbgTrace_Stage(const char*, const zuEngine*) {}
void zuDbgTrace_Instance(int) {}
void zuDbgTrace_ScalarProperty(int, const zuEngine*, int, const void*) {}
void zuDbgTrace_VideoFormat(const zuEngine*, int, int, int) {}
void zuDbgTrace_Value(int) {}
