# Checks the dynamic symbols of the shared library: every public operation is
# exported, and nothing of visagen's internals is.
#   cmake -DNM=nm -DLIBRARY=libvisagen.so -P check_exports.cmake
execute_process(COMMAND "${NM}" --dynamic --defined-only --demangle "${LIBRARY}"
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${LIBRARY}")
endif()
# The tag of functions that return std::string has nothing to do with the API.
string(REPLACE "[abi:cxx11]" "" symbols "${symbols}")

set(required
  "visagen::ComputeHash(std::basic_string_view"
  "visagen::ComputeHash(double)"
  "visagen::detail::HashSigned(long long)"
  "visagen::Generate(std::basic_string_view"
  "visagen::Icon::ToSVG() const"
  "visagen::Icon::ToPNG() const"
  "visagen::Icon::ToWebP() const"
  "visagen::Version()"
  "visagen::ReleaseMemory()")
foreach(symbol IN LISTS required)
  string(FIND "${symbols}" "${symbol}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "not exported: ${symbol}")
  endif()
endforeach()

# The engine, the renderers, the number formats, the checksums and the
# export walk are private, as is anything in an anonymous namespace of ours.
string(REGEX MATCHALL "[^\n]*visagen::(engine|renderer|numeric|checksum|cli|\\(anonymous namespace\\)|detail::(drawIcon|iconSize|toImage))[^\n]*"
       leaked "${symbols}")
if(leaked)
  list(JOIN leaked "\n  " leaked)
  message(SEND_ERROR "internal symbols exported:\n  ${leaked}")
endif()
