// Which declarations a shared build of the library exports.
//
// The library is compiled with hidden symbol visibility, so that a shared
// build exports nothing of its engine and renderers. The public headers put
// the declarations of everything the library defines between
// VISAGEN_API_BEGIN and VISAGEN_API_END, which give those declarations
// default visibility: the public API is exported, and a function added to a
// public header is exported without being marked one by one. GCC and Clang
// honour this on ELF and Mach-O; elsewhere the macros expand to nothing.
#pragma once

//
// VISAGEN_INTERNAL keeps a declaration that the public headers need, but
// that is no part of the API, out of a shared build's exports.
#if defined(__GNUC__)
#define VISAGEN_API_BEGIN _Pragma("GCC visibility push(default)")
#define VISAGEN_API_END _Pragma("GCC visibility pop")
#define VISAGEN_INTERNAL __attribute__((visibility("hidden")))
#else
#define VISAGEN_API_BEGIN
#define VISAGEN_API_END
#define VISAGEN_INTERNAL
#endif
