# The installer and the whole update cycle under Wine: version A installed by
# its installer, the program finding, fetching and verifying version B on a
# loopback HTTPS service, and B's installer replacing A once the program has
# ended. Included from tests/CMakeLists.txt (directory scope tests/).
#
# B is the same test executable packaged under a higher installer version:
# what the test reads back is what the installer recorded, so a second build
# of the program is never needed.
set(INSTALLER_TEST_DIR "${CMAKE_CURRENT_BINARY_DIR}/installer")

# The program trusting the committed test key instead of the publisher's
# (tests/program on Linux), with the program's own resources.
if(NOT TARGET nerova-vault-test)
  set(TEST_PUBLIC_KEY_FILE "${NEROVA_FIXTURES_DIR}/minisign/nerova-test.pub")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TEST_PUBLIC_KEY_FILE}")
  execute_process(COMMAND base64 -w0 "${TEST_PUBLIC_KEY_FILE}" OUTPUT_VARIABLE NEROVA_TEST_PUBKEY
                  COMMAND_ERROR_IS_FATAL ANY)
  configure_file(program/test_publisher_key.cpp.in "${INSTALLER_TEST_DIR}/test_publisher_key.cpp" @ONLY)
  add_executable(nerova-vault-test WIN32 program/main.cpp "${INSTALLER_TEST_DIR}/test_publisher_key.cpp"
                 "${PROJECT_BINARY_DIR}/src/resources/nerova-vault.rc")
  set_property(SOURCE "${PROJECT_BINARY_DIR}/src/resources/nerova-vault.rc" APPEND PROPERTY
               OBJECT_DEPENDS "${PROJECT_SOURCE_DIR}/icons/icon.ico"
                              "${PROJECT_SOURCE_DIR}/packaging/windows/nerova-vault.manifest")
  target_link_libraries(nerova-vault-test PRIVATE nerova_app nerova_desktop_native)
  nerova_target(nerova-vault-test)
endif()

# Makes the run's test CA trusted by WinHTTP inside the Wine prefix.
if(NOT TARGET nerova-trust-ca)
  add_executable(nerova-trust-ca windows/http/trust_ca.cpp)
  target_link_libraries(nerova-trust-ca PRIVATE crypt32)
  nerova_target(nerova-trust-ca)
endif()

# Release A is the version the program reports; B the next minor version.
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\." version_parts "${NEROVA_VERSION}")
math(EXPR next_minor "${CMAKE_MATCH_2} + 1")
set(INSTALLER_TEST_VERSION_B "${CMAKE_MATCH_1}.${next_minor}.0")
set(INSTALLER_TEST_A "${INSTALLER_TEST_DIR}/a/${NEROVA_PRODUCT_NAME}-${NEROVA_VERSION}-setup.exe")
set(INSTALLER_TEST_B "${INSTALLER_TEST_DIR}/b/${NEROVA_PRODUCT_NAME}-${INSTALLER_TEST_VERSION_B}-setup.exe")
nerova_nsis_installer(nerova-test-installer-a ALL PROGRAM nerova-vault-test VERSION "${NEROVA_VERSION}"
                      OUTPUT "${INSTALLER_TEST_A}")
nerova_nsis_installer(nerova-test-installer-b ALL PROGRAM nerova-vault-test
                      VERSION "${INSTALLER_TEST_VERSION_B}" OUTPUT "${INSTALLER_TEST_B}")

add_test(NAME windows.update_cycle
         COMMAND "${SYSTEM_PYTHON}" "${CMAKE_CURRENT_SOURCE_DIR}/windows/installer/test_update_cycle.py")
set_tests_properties(windows.update_cycle PROPERTIES
  LABELS "windows;e2e" RUN_SERIAL TRUE TIMEOUT 300 SKIP_RETURN_CODE 77
  ENVIRONMENT "NEROVA_INSTALLER_A=${INSTALLER_TEST_A};NEROVA_INSTALLER_B=${INSTALLER_TEST_B};NEROVA_VERSION_A=${NEROVA_VERSION};NEROVA_VERSION_B=${INSTALLER_TEST_VERSION_B};NEROVA_PROGRAM=$<TARGET_FILE:nerova-vault-test>;NEROVA_TRUST_CA=$<TARGET_FILE:nerova-trust-ca>;NEROVA_WINDOW_PROBE=$<TARGET_FILE:nerova-window-probe>;NEROVA_STANDIN_DIR=${NEROVA_WV2_STANDIN_OUTPUT_DIR};NEROVA_WINE=${NEROVA_WINE};NEROVA_IDENTIFIER=${NEROVA_IDENTIFIER};NEROVA_PRODUCT_NAME=${NEROVA_PRODUCT_NAME};NEROVA_WORK_DIR=${PROJECT_BINARY_DIR}/wine-update-cycle;NEROVA_ARTIFACTS_DIR=${PROJECT_BINARY_DIR}/artifacts/windows")
