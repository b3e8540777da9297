# Release hardening for every binary we build, the tests' included.
#
# Linux: Debian's own set, as dpkg-buildflags gives it with every hardening
# feature on (stack protector strong, _FORTIFY_SOURCE, format security, full
# RELRO with immediate binding, PIE). Optimisation, debug information and
# path mapping stay the build type's. Windows: ASLR, high entropy and DEP are
# the linker's defaults already; the stack protector comes from libssp, linked
# statically like the rest.
#
# The sanitizer and fuzz presets turn it off: the sanitizers bring their own
# checks, and fortified calls would hide overflows from them.
option(NEROVA_HARDENING "Build with the platform's release hardening flags" ON)
if(NOT NEROVA_HARDENING)
  return()
endif()

if(NEROVA_PLATFORM STREQUAL "linux")
  find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  set(nerova_hardening_compile)
  set(nerova_hardening_link)
  foreach(variable IN ITEMS CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND "${CMAKE_COMMAND}" -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              "${DPKG_BUILDFLAGS}" --get ${variable}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(g[0-9]*|O[0-9sgz]?|f(file|debug|macro)-prefix-map=.*)$")
    if(variable STREQUAL "LDFLAGS")
      list(APPEND nerova_hardening_link ${flags})
    else()
      list(APPEND nerova_hardening_compile ${flags})
    endif()
  endforeach()
  foreach(required IN ITEMS -fstack-protector-strong -D_FORTIFY_SOURCE=2 -Werror=format-security)
    if(NOT required IN_LIST nerova_hardening_compile)
      message(FATAL_ERROR "dpkg-buildflags gave no ${required}: ${nerova_hardening_compile}")
    endif()
  endforeach()
  add_compile_options(${nerova_hardening_compile})
  add_link_options(${nerova_hardening_link})
  # Position-independent executables, linked as such (-pie), not only compiled.
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  message(STATUS "Hardening: ${nerova_hardening_compile} / ${nerova_hardening_link}")
elseif(NEROVA_PLATFORM STREQUAL "windows")
  add_compile_options(-fstack-protector-strong)
  add_link_options(-fstack-protector-strong)
endif()
