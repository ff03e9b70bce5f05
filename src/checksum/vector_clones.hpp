// The loops that read every byte of a picture are built twice on x86-64:
// for 32-byte vectors (AVX2), picked when the program loads on a processor
// that has them, and for the baseline. They do integer work only, so both
// builds give the same results. Not under ThreadSanitizer, whose
// instrumented resolvers would run before its runtime is set up.
#pragma once

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VISAGEN_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VISAGEN_THREAD_SANITIZER 1
#endif

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__EMSCRIPTEN__) && !defined(VISAGEN_THREAD_SANITIZER)
#define VISAGEN_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VISAGEN_VECTOR_CLONES
#endif
