# The Python and Node packages, built and tested among the tests.
#
# Both are shared modules loaded into another process, so the library's code
# goes into them position-independent: visagen_pic holds the same objects as
# the library, compiled with -fPIC. Its thread-local scratch then uses the
# dynamic TLS model, which a module opened with dlopen can always load.
get_target_property(visagen_sources visagen_objects SOURCES)
add_library(visagen_pic STATIC ${visagen_sources})
target_compile_features(visagen_pic PUBLIC cxx_std_20)
set_target_properties(visagen_pic PROPERTIES CXX_EXTENSIONS OFF POSITION_INDEPENDENT_CODE ON
                                             CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
# Compiled exactly as the library's objects are: their options (warnings,
# -ffp-contract=off, link-time optimisation) and definitions.
target_compile_options(visagen_pic PRIVATE $<TARGET_PROPERTY:visagen_objects,COMPILE_OPTIONS>)
target_compile_definitions(visagen_pic PRIVATE $<TARGET_PROPERTY:visagen_objects,COMPILE_DEFINITIONS>)
target_include_directories(visagen_pic PUBLIC ${PROJECT_SOURCE_DIR}/include PRIVATE ${PROJECT_SOURCE_DIR}/src)
get_target_property(visagen_libraries visagen_objects LINK_LIBRARIES)
target_link_libraries(visagen_pic PUBLIC ${visagen_libraries})

# What a module that links visagen_pic links besides, as linker arguments
# for the Python build, which links outside CMake.
set(visagen_pic_link_flags)
foreach(library IN LISTS visagen_libraries)
  if(library MATCHES "^PkgConfig::")
    list(APPEND visagen_pic_link_flags "$<JOIN:$<TARGET_PROPERTY:${library},INTERFACE_LINK_LIBRARIES>, >")
  elseif(TARGET ${library})
    list(APPEND visagen_pic_link_flags "$<TARGET_FILE:${library}>")
  else()
    list(APPEND visagen_pic_link_flags ${library})
  endif()
endforeach()

add_subdirectory(${PROJECT_SOURCE_DIR}/python ${PROJECT_BINARY_DIR}/python)
add_subdirectory(${PROJECT_SOURCE_DIR}/node ${PROJECT_BINARY_DIR}/node)
