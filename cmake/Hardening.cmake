# Release hardening for every binary we build, the tests' included.
#
# Linux: Debian's own set, as dpkg-buildflags gives it with every hardening
# feature on (stack protector strong, _FORTIFY_SOURCE, format security, full
# RELRO with immediate binding, PIE). Optimisation, debug information and
# path mapping stay the build type's. Windows: ASLR, high entropy and DEP are
# the linker's defaults already; code is compiled with the stack protector,
# whose guard and failure handler are our own (src/hardening/win32/
# stack_guard.cpp) rather than libssp's, which seeds its guard through the
# CryptoAPI and so loads three DLLs into every process before main.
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
  # Not a link option: that would link libssp. Every executable and DLL links
  # the guard's object instead; one left out fails to link (the protected
  # code's references to the guard stay unresolved), so none is missed.
  add_library(nerova_stack_guard OBJECT
              "${CMAKE_CURRENT_LIST_DIR}/../src/hardening/win32/stack_guard.cpp")
  # The seeding function replaces the value its own epilogue would check.
  target_compile_options(nerova_stack_guard PRIVATE -fno-stack-protector)
  target_link_libraries(nerova_stack_guard PRIVATE nerova_warnings)

  # Called once the whole tree is configured: links the guard into every
  # executable, DLL and module target of every directory.
  function(nerova_link_stack_guard directory)
    get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
        target_link_libraries(${target} PRIVATE nerova_stack_guard)
      endif()
    endforeach()
    get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
      nerova_link_stack_guard("${subdirectory}")
    endforeach()
  endfunction()
  cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL nerova_link_stack_guard
                 "${CMAKE_SOURCE_DIR}")
endif()
