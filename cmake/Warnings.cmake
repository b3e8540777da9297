# Strict warnings for our own targets only; third-party headers come in as SYSTEM.
add_library(nerova_warnings INTERFACE)
target_compile_options(nerova_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Wimplicit-fallthrough -Werror
  # Once optimising, GCC 12 reports std::variant members as "maybe
  # uninitialized" and standard stream internals as null dereferences
  # (-Wnull-dereference is left out for that reason); noise, not findings.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>
  # GCC 12 for mingw reports std::string's own copies as overlapping
  # (-Wrestrict, GCC bug 105329) once optimising.
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<PLATFORM_ID:Windows>>:-Wno-restrict>)

function(nerova_target target)
  target_link_libraries(${target} PRIVATE nerova_warnings)
  target_compile_features(${target} PUBLIC cxx_std_23)
endfunction()
