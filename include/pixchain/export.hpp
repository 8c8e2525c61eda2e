// What the installed library exports: the API and nothing else. The
// library is built with everything hidden but what carries PIXCHAIN_API.
#pragma once

#if defined(PIXCHAIN_BUILDING_LIBRARY)
#define PIXCHAIN_API __attribute__((visibility("default")))
#else
#define PIXCHAIN_API
#endif
