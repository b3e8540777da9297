# Delay-loaded system DLLs for the Windows build.
#
# A later launch of the program only hands its arguments to the first
# instance; a DLL it never calls should not be loaded (with everything that
# DLL imports in turn) for it. GNU ld has no /DELAYLOAD, so for each such DLL
# we make a delay-import library from the toolchain's own import library:
# every function it imports becomes a stub that loads the DLL on the first
# call (through __delayLoadHelper2, from the C runtime's libmingwex).
#
# nerova_delay_load(<dll>...) defines nerova_delayed_<dll> for each: link it
# where you would link <dll>. The import library follows the delay-import one
# on the link line, so an export the latter lacks (a data export cannot be
# delay-loaded) still links, as a normal import.
#
# The DLLs so loaded are system DLLs present on every supported Windows: the
# one failure the delay costs, a DLL that cannot be loaded, raises an
# exception at the first call rather than refusing to start the process.

find_program(NEROVA_MINGW_NM NAMES ${CMAKE_CXX_COMPILER_TARGET}-nm x86_64-w64-mingw32-nm REQUIRED)
find_program(NEROVA_MINGW_DLLTOOL NAMES ${CMAKE_CXX_COMPILER_TARGET}-dlltool
                                        x86_64-w64-mingw32-dlltool REQUIRED)

function(nerova_delay_load)
  set(folder "${PROJECT_BINARY_DIR}/delay-imports")
  file(MAKE_DIRECTORY "${folder}")
  foreach(dll IN LISTS ARGN)
    execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=lib${dll}.a
                    OUTPUT_VARIABLE import_library OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    if(NOT IS_ABSOLUTE "${import_library}" OR NOT EXISTS "${import_library}")
      message(FATAL_ERROR "No import library lib${dll}.a in the toolchain")
    endif()
    # The functions: names with both a stub (T) and an import slot (__imp_).
    execute_process(COMMAND "${NEROVA_MINGW_NM}" -g "${import_library}"
                    OUTPUT_VARIABLE symbols ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
    set(stubs)
    set(slots)
    foreach(line IN LISTS lines)
      if(line MATCHES " T ([A-Za-z0-9_@?$]+)$")
        list(APPEND stubs "${CMAKE_MATCH_1}")
      elseif(line MATCHES " I __imp_([A-Za-z0-9_@?$]+)$")
        list(APPEND slots "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES stubs)
    set(exports "")
    foreach(name IN LISTS stubs)
      if(name IN_LIST slots)
        string(APPEND exports "  ${name}\n")
      endif()
    endforeach()
    if(exports STREQUAL "")
      message(FATAL_ERROR "lib${dll}.a names no functions")
    endif()
    set(definition "${folder}/${dll}.def")
    set(delay_library "${folder}/lib${dll}-delay.a")
    # Written only when different, so a new configure relinks nothing.
    file(CONFIGURE OUTPUT "${definition}" CONTENT "LIBRARY ${dll}.dll\nEXPORTS\n${exports}" @ONLY)
    if(NOT EXISTS "${delay_library}" OR "${definition}" IS_NEWER_THAN "${delay_library}")
      execute_process(COMMAND "${NEROVA_MINGW_DLLTOOL}" --input-def "${definition}"
                              --output-delaylib "${delay_library}" --dllname ${dll}.dll
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()
    add_library(nerova_delayed_${dll} INTERFACE)
    target_link_libraries(nerova_delayed_${dll} INTERFACE "${delay_library}" ${dll})
  endforeach()
endfunction()
