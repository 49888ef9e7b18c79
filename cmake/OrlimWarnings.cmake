# Warning flags shared by every target of the project. Linked privately, and
# wrapped in $<BUILD_INTERFACE:...> where the target is installed.
add_library(orlim_warnings INTERFACE)
target_compile_options(orlim_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
  # g++ 12 reports std::variant alternatives moved out of std::expected as
  # "maybe uninitialized" in optimised builds: a known false positive.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>
  $<$<BOOL:${ORLIM_WERROR}>:-Werror>)
