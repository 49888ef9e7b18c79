# Installation: the public headers of both libraries, the two static libraries
# and a CMake package, so that another project can write
#
#   find_package(orlim CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE orlim::codegen)   # or orlim::exchange
#
# support/ is private to the libraries' sources and is not installed.
include(CMakePackageConfigHelpers)

set(ORLIM_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/orlim"
  CACHE STRING "Where the CMake package files are installed, relative to the prefix")

set_target_properties(orlim_codegen PROPERTIES EXPORT_NAME codegen)
set_target_properties(orlim_exchange PROPERTIES EXPORT_NAME exchange)

install(TARGETS orlim_codegen orlim_exchange
  EXPORT orlimTargets
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

install(DIRECTORY
    "${PROJECT_SOURCE_DIR}/orlim-exchange/include/"
    "${PROJECT_SOURCE_DIR}/orlim-codegen/include/"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}"
  FILES_MATCHING PATTERN "*.hpp")

install(EXPORT orlimTargets
  NAMESPACE orlim::
  DESTINATION "${ORLIM_INSTALL_CMAKEDIR}")

configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/orlimConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/orlimConfig.cmake"
  INSTALL_DESTINATION "${ORLIM_INSTALL_CMAKEDIR}")
# Before 1.0 a new minor version may change the interface.
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/orlimConfigVersion.cmake"
  COMPATIBILITY SameMinorVersion)
install(FILES
    "${PROJECT_BINARY_DIR}/orlimConfig.cmake"
    "${PROJECT_BINARY_DIR}/orlimConfigVersion.cmake"
  DESTINATION "${ORLIM_INSTALL_CMAKEDIR}")

# orlim_packaging_test(): a CTest test that installs this build into a scratch
# prefix, then builds and runs the consumer project packaging-test/ against it
# with this build's compiler and flags (OrlimPackagingTest.cmake).
function(orlim_packaging_test)
  add_test(NAME orlim-packaging
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
      -DWORK_DIR=${PROJECT_BINARY_DIR}/packaging-test
      -DGENERATOR=${CMAKE_GENERATOR}
      -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
      -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
      -DCXX_FLAGS=${CMAKE_CXX_FLAGS}
      -DLINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}
      -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
      -P ${PROJECT_SOURCE_DIR}/cmake/OrlimPackagingTest.cmake)
endfunction()
