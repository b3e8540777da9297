# The Windows installer, made by makensis (Debian package nsis) from
# nerova-vault.nsi. nerova_nsis_installer() packages any build of the program
# under any installer version, so a test can make a second release from the
# same executable instead of building the program twice.
find_program(NEROVA_MAKENSIS makensis DOC "NSIS compiler for the Windows installer")
set(NEROVA_INSTALLER_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/nerova-vault.nsi")

# nerova_nsis_installer(<target> [ALL] PROGRAM <executable target> VERSION <version>
#                       OUTPUT <file> [SIGNER <script>])
# With SIGNER (cmake/Authenticode.cmake), the uninstaller and the installer
# are signed by that script as makensis writes them. The WebView2 runtime
# helper (nerova-webview2-setup) goes into every installer.
function(nerova_nsis_installer target)
  cmake_parse_arguments(PARSE_ARGV 1 NSIS "ALL" "PROGRAM;VERSION;OUTPUT;SIGNER" "")
  if(NOT NEROVA_MAKENSIS)
    message(FATAL_ERROR "makensis not found: install the Debian package nsis")
  endif()
  if(NOT NSIS_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)")
    message(FATAL_ERROR "installer version '${NSIS_VERSION}' is not a semantic version")
  endif()
  set(quad "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.0")
  set(signing "")
  if(NSIS_SIGNER)
    set(signing "-DSIGN_COMMAND=${NSIS_SIGNER}")
  endif()
  add_custom_command(
    OUTPUT "${NSIS_OUTPUT}"
    COMMAND "${NEROVA_MAKENSIS}" -V2 -WX -INPUTCHARSET UTF8
            "-DPRODUCT_NAME=${NEROVA_PRODUCT_NAME}" "-DVERSION=${NSIS_VERSION}"
            "-DVERSION_QUAD=${quad}" "-DCOMPANY=${NEROVA_COMPANY}"
            "-DIDENTIFIER=${NEROVA_IDENTIFIER}" "-DPROGRAM_EXE=$<TARGET_FILE:${NSIS_PROGRAM}>"
            "-DSETUP_HELPER_EXE=$<TARGET_FILE:nerova-webview2-setup>" ${signing}
            "-DICON=${PROJECT_SOURCE_DIR}/icons/icon.ico" "-DOUTFILE=${NSIS_OUTPUT}"
            "${NEROVA_INSTALLER_SCRIPT}"
    DEPENDS "${NEROVA_INSTALLER_SCRIPT}" ${NSIS_PROGRAM} nerova-webview2-setup ${NSIS_SIGNER}
            "${PROJECT_SOURCE_DIR}/icons/icon.ico"
    COMMENT "Packaging ${NSIS_PROGRAM} as ${NSIS_OUTPUT}"
    VERBATIM)
  get_filename_component(folder "${NSIS_OUTPUT}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  if(NSIS_ALL)
    add_custom_target(${target} ALL DEPENDS "${NSIS_OUTPUT}")
  else()
    add_custom_target(${target} DEPENDS "${NSIS_OUTPUT}")
  endif()
endfunction()
