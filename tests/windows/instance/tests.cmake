# The Windows single-instance transport between real processes under Wine:
# the real program twice (on the stand-in WebView2 runtime), the protocol as
# another launch sees it, a first instance that never answers, and the
# release order. Included from tests/CMakeLists.txt.

add_executable(nerova-instance-probe
  "${CMAKE_CURRENT_LIST_DIR}/instance_probe.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/probe_support.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/release_order.cpp")
target_compile_definitions(nerova-instance-probe PRIVATE UNICODE _UNICODE)
target_link_options(nerova-instance-probe PRIVATE -municode)
target_link_libraries(nerova-instance-probe PRIVATE nerova_instance user32 psapi)
nerova_target(nerova-instance-probe)

add_test(NAME windows.single_instance
         COMMAND "${SYSTEM_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/test_single_instance.py")
set_tests_properties(windows.single_instance PROPERTIES
  LABELS "windows;e2e" RUN_SERIAL TRUE TIMEOUT 300
  ENVIRONMENT "NEROVA_VAULT_EXE=$<TARGET_FILE:nerova-vault>;NEROVA_VAULT_DIAGNOSTICS_EXE=$<TARGET_FILE:nerova-vault-test>;NEROVA_STANDIN_DIR=${NEROVA_WV2_STANDIN_OUTPUT_DIR};NEROVA_INSTANCE_PROBE=$<TARGET_FILE:nerova-instance-probe>;NEROVA_WINE=${NEROVA_WINE};NEROVA_WORK_DIR=${PROJECT_BINARY_DIR}/wine-single-instance;NEROVA_ARTIFACTS_DIR=${PROJECT_BINARY_DIR}/artifacts/windows")
