// SSE2 code paths: compiled for every x86 build, taken where the processor
// has it (every one that runs Windows 8 or any x64 system).
#pragma once

#if defined(__i386__) || defined(__x86_64__) || defined(_M_IX86) || defined(_M_X64)
#include <emmintrin.h>
#define ZT_SSE2 1
#if defined(__GNUC__) && defined(__i386__)
// A 32-bit caller need only align the stack to 4 bytes (Go's calls into the
// DLL do no more), and a vector spilled to it is stored aligned: the stack
// is aligned on entry.
#define ZT_TARGET_SSE2 __attribute__((target("sse2"), force_align_arg_pointer))
#elif defined(__GNUC__)
#define ZT_TARGET_SSE2 __attribute__((target("sse2")))
#else
#define ZT_TARGET_SSE2
#endif

inline bool HaveSse2() {
#if defined(__GNUC__) && defined(__i386__) && !defined(__SSE2__)
  static const bool have = __builtin_cpu_supports("sse2");
  return have;
#else
  return true;  // x64, and what MSVC builds for x86 by default
#endif
}
#endif
