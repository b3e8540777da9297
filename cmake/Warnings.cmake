# Strict warnings for our own targets only; third-party headers come in as SYSTEM.
add_library(nerova_warnings INTERFACE)
target_compile_options(nerova_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Wnull-dereference -Wimplicit-fallthrough -Werror
  # GCC 12 reports std::variant and std::optional members as "maybe
  # uninitialized" once optimising; the warning is noise there.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)

function(nerova_target target)
  target_link_libraries(${target} PRIVATE nerova_warnings)
  target_compile_features(${target} PUBLIC cxx_std_23)
endfunction()
