// What the installed library exports: the API and nothing else. The
// library is built with everything hidden but what carries PIXCHAIN_API.
#pragma once

// Every header of the API needs C++20 (std::span, designated initialisers).
// The compiler goes on after an #error and would then print a page about
// std::span; the include of a file that cannot exist ends it there.
// (MSVC keeps __cplusplus at 199711L unless /Zc:__cplusplus; _MSVC_LANG is right.)
#if !((defined(_MSVC_LANG) && _MSVC_LANG >= 202002L) || __cplusplus >= 202002L)
#error "pixchain needs C++20: compile with -std=c++20 (CMake: target_compile_features(... cxx_std_20), which pixchain::pixchain sets)"
#include "pixchain: C++20 needed, see the error above"
#endif

#if defined(PIXCHAIN_BUILDING_LIBRARY)
#define PIXCHAIN_API __attribute__((visibility("default")))
// A member of an exported class that only the library itself calls.
#define PIXCHAIN_HIDDEN __attribute__((visibility("hidden")))
#else
#define PIXCHAIN_API
#define PIXCHAIN_HIDDEN
#endif
