# Installs the build tree into a fresh prefix, then configures, builds and runs
# the consumer project in packaging-test/ against it, with the compiler and
# flags of the build under test. Run by CTest as
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=...
#         -DMAKE_PROGRAM=... -DCXX_COMPILER=... -DCXX_FLAGS=... -DLINKER_FLAGS=...
#         -DBUILD_TYPE=... -P OrlimPackagingTest.cmake
cmake_minimum_required(VERSION 3.25)

foreach(variable IN ITEMS BUILD_DIR SOURCE_DIR WORK_DIR GENERATOR CXX_COMPILER)
  if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
    message(FATAL_ERROR "OrlimPackagingTest.cmake needs -D${variable}=...")
  endif()
endforeach()

set(prefix "${WORK_DIR}/prefix")
set(consumer_build "${WORK_DIR}/consumer")
file(REMOVE_RECURSE "${prefix}" "${consumer_build}")

execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
  COMMAND_ERROR_IS_FATAL ANY)

# What a user finds in the prefix: the package and the public headers, and
# nothing private.
foreach(expected IN ITEMS
    include/orlim/codegen/graph/compute_graph.hpp
    include/orlim/exchange/encoders.hpp)
  if(NOT EXISTS "${prefix}/${expected}")
    message(FATAL_ERROR "the install lacks ${expected}")
  endif()
endforeach()
file(GLOB_RECURSE configs "${prefix}/*/orlimConfig.cmake")
file(GLOB_RECURSE config_versions "${prefix}/*/orlimConfigVersion.cmake")
if(NOT configs OR NOT config_versions)
  message(FATAL_ERROR "the install lacks orlimConfig.cmake or orlimConfigVersion.cmake")
endif()
if(EXISTS "${prefix}/include/orlim/support")
  message(FATAL_ERROR "the private headers of support/ were installed")
endif()
# A public header that includes a private one would not compile for users.
file(GLOB_RECURSE installed_headers "${prefix}/include/*.hpp")
foreach(header IN LISTS installed_headers)
  file(STRINGS "${header}" private_includes REGEX "#include [<\"]orlim/support/")
  if(private_includes)
    message(FATAL_ERROR "${header} includes a private header: ${private_includes}")
  endif()
endforeach()

set(configure_arguments
  -S "${SOURCE_DIR}/packaging-test" -B "${consumer_build}" -G "${GENERATOR}"
  "-DCMAKE_PREFIX_PATH=${prefix}"
  "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
  "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}")
if(MAKE_PROGRAM)
  list(APPEND configure_arguments "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" ${configure_arguments} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${consumer_build}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${consumer_build}/orlim_consumer" COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "the installed package builds and runs a consumer")
