/* The C channel between the in-process Tarvo instances and a plug-in
   library: the handler a plug-in registers, the record it registers it
   with, and the table of entry points its tarvoInitPlugin receives.
   Plain C as well as C++: a plug-in written in C includes it as is. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
namespace tarvo::r0main {
#endif

/* A plug-in's message handler: 0 is E_ok. */
typedef int32_t (*TarvoCHandler)(void* context, const uint64_t* message);

/* What a plug-in hands to registerChannel. */
typedef struct TarvoCChannelRecord {
    void* reserved;
    TarvoCHandler handler;
    void* context;
} TarvoCChannelRecord;

/* The table that a plug-in's tarvoInitPlugin receives. */
typedef struct TarvoPluginFunctions {
    uint64_t zero;
    void* context;
    int32_t (*registerChannel)(void* context, const TarvoCChannelRecord* record, uint64_t* channelId);
    int32_t (*unregisterChannel)(void* context, uint64_t channelId);
    int32_t (*handleMessage)(void* context, const uint64_t* message);
    int32_t (*processAsyncMessages)(void* context, int32_t waitForMessage);
} TarvoPluginFunctions;

/* The plug-in's entry point, looked up by the name "tarvoInitPlugin". */
typedef int32_t (*TarvoInitPluginFunction)(const TarvoPluginFunctions* functions);

#ifdef __cplusplus
static_assert(sizeof(TarvoPluginFunctions) == 6 * sizeof(void*), "six pointer-sized words");
} // namespace tarvo::r0main
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(TarvoPluginFunctions) == 6 * sizeof(void*), "six pointer-sized words");
#endif
