# The installer and the whole update cycle under Wine: version A installed by
# its installer, the program finding, fetching and verifying version B on a
# loopback HTTPS service, and B's installer replacing A once the program has
# ended. Included from tests/CMakeLists.txt (directory scope tests/).
#
# B is the same test executable (tests/program) packaged under a higher installer version:
# what the test reads back is what the installer recorded, so a second build
# of the program is never needed.
set(INSTALLER_TEST_DIR "${CMAKE_CURRENT_BINARY_DIR}/installer")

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
