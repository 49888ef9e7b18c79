# Warning flags shared by every target of the project. Linked privately, and
# wrapped in $<BUILD_INTERFACE:...> where the target is installed.
add_library(orlim_warnings INTERFACE)
target_compile_options(orlim_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
  # g++ 12 reports std::variant alternatives moved out of std::expected as
  # "maybe uninitialized" in optimised builds: a known false positive.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>
  # clang 19 counts a designated initializer that leaves fields to their
  # default member initializers as missing fields; g++ does not, and leaving
  # them out is the point of the defaults.
  $<$<CXX_COMPILER_ID:Clang>:-Wno-missing-designated-field-initializers>
  $<$<BOOL:${ORLIM_WERROR}>:-Werror>)
