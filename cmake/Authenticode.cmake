# Authenticode signatures on the Windows files we ship: the program, the
# runtime helper, the installer and its uninstaller, signed with osslsigncode
# (SHA-256) by a script that holds the certificate's paths and never the
# password. Unset: nothing is signed. Set but unusable: configuring, or
# the build step that signs, fails with the reason.
set(NEROVA_AUTHENTICODE_PFX "" CACHE FILEPATH
    "Publisher's code-signing certificate and key (PKCS#12); empty: nothing is signed")
set(NEROVA_AUTHENTICODE_PASSWORD_FILE "" CACHE FILEPATH
    "File holding the PKCS#12 file's password (never passed on a command line)")
set(NEROVA_AUTHENTICODE_TIMESTAMP_URL "" CACHE STRING
    "RFC 3161 time-stamp server for the signatures (optional)")

set(NEROVA_AUTHENTICODE_TEMPLATE "${CMAKE_CURRENT_LIST_DIR}/authenticode-sign.sh.in")

# nerova_authenticode_signer(<out var> NAME <name> PFX <file> PASSWORD_FILE <file>
#                            [TIMESTAMP_URL <url>])
# writes <build>/<name>.sh, which signs the file it is given in place (or
# removes it and fails), checks the certificate now, and sets <out var> to the
# script's path.
function(nerova_authenticode_signer out_var)
  cmake_parse_arguments(PARSE_ARGV 1 SIGN "" "NAME;PFX;PASSWORD_FILE;TIMESTAMP_URL" "")
  find_program(NEROVA_OSSLSIGNCODE osslsigncode DOC "Authenticode signing tool")
  find_program(NEROVA_OPENSSL openssl DOC "OpenSSL command-line tool")
  if(NOT NEROVA_OSSLSIGNCODE OR NOT NEROVA_OPENSSL)
    message(FATAL_ERROR "Authenticode signing needs osslsigncode and openssl "
                        "(Debian packages osslsigncode, openssl)")
  endif()
  if(NOT SIGN_PASSWORD_FILE)
    message(FATAL_ERROR "NEROVA_AUTHENTICODE_PFX is set: set NEROVA_AUTHENTICODE_PASSWORD_FILE "
                        "to a file holding its password")
  endif()
  foreach(file IN ITEMS "${SIGN_PFX}" "${SIGN_PASSWORD_FILE}")
    if(NOT IS_ABSOLUTE "${file}" OR NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
      message(FATAL_ERROR "Authenticode signing: '${file}' is not an existing file "
                          "(give NEROVA_AUTHENTICODE_PFX and _PASSWORD_FILE as absolute paths)")
    endif()
  endforeach()
  if(SIGN_TIMESTAMP_URL AND NOT SIGN_TIMESTAMP_URL MATCHES "^https?://[^ ]+$")
    message(FATAL_ERROR "NEROVA_AUTHENTICODE_TIMESTAMP_URL must be an http(s) address, "
                        "not '${SIGN_TIMESTAMP_URL}'")
  endif()
  set(script "${PROJECT_BINARY_DIR}/${SIGN_NAME}.sh")
  set(PFX "${SIGN_PFX}")
  set(PASSWORD_FILE "${SIGN_PASSWORD_FILE}")
  set(TIMESTAMP_URL "${SIGN_TIMESTAMP_URL}")
  configure_file("${NEROVA_AUTHENTICODE_TEMPLATE}" "${script}" @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
  execute_process(COMMAND "${script}" --check RESULT_VARIABLE status ERROR_VARIABLE reason)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${reason}")
  endif()
  set(${out_var} "${script}" PARENT_SCOPE)
endfunction()

# nerova_authenticode_sign(<target> SIGNER <script>): the target's file is
# signed as the last step of building it.
function(nerova_authenticode_sign target)
  cmake_parse_arguments(PARSE_ARGV 1 SIGN "" "SIGNER" "")
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND "${SIGN_SIGNER}" "$<TARGET_FILE:${target}>"
                     COMMENT "Authenticode-signing ${target}" VERBATIM)
endfunction()

if(NEROVA_AUTHENTICODE_PFX)
  nerova_authenticode_signer(NEROVA_AUTHENTICODE_SIGNER NAME authenticode-sign
                             PFX "${NEROVA_AUTHENTICODE_PFX}"
                             PASSWORD_FILE "${NEROVA_AUTHENTICODE_PASSWORD_FILE}"
                             TIMESTAMP_URL "${NEROVA_AUTHENTICODE_TIMESTAMP_URL}")
else()
  set(NEROVA_AUTHENTICODE_SIGNER "")
endif()
