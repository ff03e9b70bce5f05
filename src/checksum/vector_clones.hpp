// The loops that read every byte of a picture are built twice on x86-64:
// for 32-byte vectors (AVX2), picked when the program loads on a processor
// that has them, and for the baseline. They do integer work only, so both
// builds give the same results.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__EMSCRIPTEN__)
#define VISAGEN_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VISAGEN_VECTOR_CLONES
#endif
