// The version of visagen: of the headers a program is compiled with (the
// macros) and of the library it runs with (Version()).
//
// The three numbers below are the one place the version is written down; the
// build reads them from here for the library, its package files and the
// shared library's name.
#pragma once

#include "visagen/api.hpp"

#define VISAGEN_VERSION_MAJOR 0
#define VISAGEN_VERSION_MINOR 1
#define VISAGEN_VERSION_PATCH 0

// One number that orders like the version, for #if: 10203 is 1.2.3.
#define VISAGEN_VERSION (VISAGEN_VERSION_MAJOR * 10000 + VISAGEN_VERSION_MINOR * 100 + VISAGEN_VERSION_PATCH)

#define VISAGEN_DETAIL_TEXT(x) #x
#define VISAGEN_DETAIL_NUMBER_TEXT(x) VISAGEN_DETAIL_TEXT(x)

// The version as text, "MAJOR.MINOR.PATCH".
#define VISAGEN_VERSION_STRING                      \
  VISAGEN_DETAIL_NUMBER_TEXT(VISAGEN_VERSION_MAJOR) \
  "." VISAGEN_DETAIL_NUMBER_TEXT(VISAGEN_VERSION_MINOR) "." VISAGEN_DETAIL_NUMBER_TEXT(VISAGEN_VERSION_PATCH)

namespace visagen {
VISAGEN_API_BEGIN

// The VISAGEN_VERSION_STRING of the library as it was built. It differs from
// the macro when a program compiled with one version's headers runs with
// another version's shared library. Never fails; the text is static.
const char* Version() noexcept;

VISAGEN_API_END
}  // namespace visagen
