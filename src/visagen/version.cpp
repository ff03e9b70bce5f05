/*
 * Gives callers the library's version text, VISAGEN_VERSION_STRING, without ever throwing.
 */
#include "visagen/version.hpp"

namespace visagen {

const char* Version() noexcept { return VISAGEN_VERSION_STRING; }

}  // namespace visagen
