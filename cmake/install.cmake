# Install rules: the library, its public headers, the program, its manual
# page, a CMake package (find_package(visagen CONFIG)) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(visagen_cmake_dir "${CMAKE_INSTALL_LIBDIR}/cmake/visagen")

install(TARGETS visagen EXPORT visagen-targets
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(DIRECTORY include/visagen DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" FILES_MATCHING PATTERN "*.hpp")

if(BUILD_SHARED_LIBS)
  # The installed program finds the installed library wherever the prefix is.
  file(RELATIVE_PATH visagen_bin_to_lib "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
  set_target_properties(visagen_program PROPERTIES INSTALL_RPATH "$ORIGIN/${visagen_bin_to_lib}")
endif()
install(TARGETS visagen_program RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES docs/visagen.1 DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# The CMake package. A static library brings its link dependencies along,
# so the package then finds them for the consumer.
get_target_property(visagen_type visagen TYPE)
if(visagen_type STREQUAL "STATIC_LIBRARY")
  set(VISAGEN_FIND_LINK_DEPENDENCIES ON)
else()
  set(VISAGEN_FIND_LINK_DEPENDENCIES OFF)
endif()
# Only the libraries this build links: one with its own checksums needs
# neither Nettle nor zlib, one without WebP no libwebp.
if(VISAGEN_OWN_CHECKSUMS)
  set(VISAGEN_LINKS_CHECKSUM_LIBRARIES OFF)
else()
  set(VISAGEN_LINKS_CHECKSUM_LIBRARIES ON)
endif()
set(visagen_pc_requires "")
if(NOT VISAGEN_OWN_CHECKSUMS)
  list(APPEND visagen_pc_requires nettle zlib)
endif()
if(VISAGEN_WEBP)
  list(APPEND visagen_pc_requires libwebp)
endif()
list(JOIN visagen_pc_requires " " visagen_pc_requires)
install(EXPORT visagen-targets NAMESPACE visagen:: DESTINATION "${visagen_cmake_dir}")
configure_package_config_file(cmake/visagen-config.cmake.in "${PROJECT_BINARY_DIR}/visagen-config.cmake"
  INSTALL_DESTINATION "${visagen_cmake_dir}")
# While the major version is 0 a new minor version is a new interface.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(visagen_compatibility SameMinorVersion)
else()
  set(visagen_compatibility SameMajorVersion)
endif()
write_basic_package_version_file("${PROJECT_BINARY_DIR}/visagen-config-version.cmake"
  COMPATIBILITY ${visagen_compatibility})
install(FILES "${PROJECT_BINARY_DIR}/visagen-config.cmake" "${PROJECT_BINARY_DIR}/visagen-config-version.cmake"
  DESTINATION "${visagen_cmake_dir}")

# The pkg-config file finds its prefix from its own place, so that an
# install with `cmake --install --prefix` elsewhere still points at itself.
set(visagen_pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(visagen_pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH visagen_pc_to_prefix "/prefix/${visagen_pc_dir}" "/prefix")
  string(REGEX REPLACE "/$" "" visagen_pc_to_prefix "${visagen_pc_to_prefix}")
  set(visagen_pc_prefix "\${pcfiledir}/${visagen_pc_to_prefix}")
endif()
foreach(dir IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(visagen_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(visagen_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(cmake/visagen.pc.in "${PROJECT_BINARY_DIR}/visagen.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/visagen.pc" DESTINATION "${visagen_pc_dir}")
