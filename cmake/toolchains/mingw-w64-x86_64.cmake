# Cross-compiles the Windows x86-64 build on Debian 12 with mingw-w64.
#
#   prefix=$(scripts/windows-deps.sh | tail -1)
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
#     -DNEROVA_WINDOWS_DEPS_PREFIX="$prefix"
#
# CMake reads this file once per configure and again for every try_compile:
# keep it cheap and independent of the project.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NEROVA_MINGW_TRIPLE x86_64-w64-mingw32)

# The "-posix" compilers are the ones whose libstdc++ has std::thread,
# std::mutex and std::jthread (on top of winpthreads); the plain names are
# the win32-threads variant, which lacks them.
set(CMAKE_C_COMPILER ${NEROVA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NEROVA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${NEROVA_MINGW_TRIPLE}-windres)
# ar, ranlib, objdump and strip: CMake derives x86_64-w64-mingw32-* itself.

# libgcc, libstdc++ and winpthread go into every executable, so what we ship
# (and what Wine runs) needs nothing beyond the DLLs Windows itself provides.
# -municode is deliberately not here: gtest_main and our test programs use
# main(); only the program target asks for wWinMain/wmain.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# The static libraries built by scripts/windows-deps.sh. Pass the path it
# prints; try_compile projects see it too.
set(NEROVA_WINDOWS_DEPS_PREFIX "$ENV{NEROVA_WINDOWS_DEPS_PREFIX}"
    CACHE PATH "Prefix printed by scripts/windows-deps.sh")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NEROVA_WINDOWS_DEPS_PREFIX)

# Look for libraries, headers and CMake/pkg-config packages only in the
# mingw sysroot and the dependency prefix, never in the host's /usr; but
# keep finding build tools (brotli, python3, makensis) on the host.
set(CMAKE_FIND_ROOT_PATH /usr/${NEROVA_MINGW_TRIPLE})
if(NEROVA_WINDOWS_DEPS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${NEROVA_WINDOWS_DEPS_PREFIX}")
  list(APPEND CMAKE_PREFIX_PATH "${NEROVA_WINDOWS_DEPS_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg_check_modules() must read the prefix's .pc files and never the host's
# (which would hand out -I/usr/include and Linux libraries). The prefix's .pc
# files already carry absolute paths, so no sysroot rewriting.
if(NEROVA_WINDOWS_DEPS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR}
      "${NEROVA_WINDOWS_DEPS_PREFIX}/lib/pkgconfig:${NEROVA_WINDOWS_DEPS_PREFIX}/share/pkgconfig")
else()
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/${NEROVA_MINGW_TRIPLE}/lib/pkgconfig")
endif()
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Test programs (and gtest_discover_tests, which runs them at build time to
# list their tests) are started through Wine. Debian installs the 64-bit
# loader as /usr/lib/wine/wine64, outside PATH; /usr/bin/wine is a wrapper
# that prefers a 32-bit wine when one is installed. Wine's own environment
# is the caller's business: a private WINEPREFIX, WINEDEBUG=-all, and a
# server kept alive with `wineserver -p` (otherwise every test pays Wine's
# start-up and gtest discovery trips its 5 s default DISCOVERY_TIMEOUT; give
# gtest_discover_tests DISCOVERY_TIMEOUT 60 or DISCOVERY_MODE PRE_TEST).
find_program(NEROVA_WINE NAMES wine64 wine PATHS /usr/lib/wine
             DOC "Wine loader that runs the cross-built test programs")
if(NEROVA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${NEROVA_WINE}")
endif()
