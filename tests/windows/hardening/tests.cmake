# The stack protector as the Windows build links it, in a real process under
# Wine: its guard seeded per process without the CryptoAPI, and an overrun
# ending the process with the fail-fast status. Included from
# tests/CMakeLists.txt.

add_executable(nerova-stack-guard-probe "${CMAKE_CURRENT_LIST_DIR}/stack_guard_probe.cpp")
nerova_target(nerova-stack-guard-probe)

add_test(NAME windows.stack_guard
         COMMAND "${SYSTEM_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/test_stack_guard.py"
                 "${PROJECT_BINARY_DIR}/wine-run.sh" "$<TARGET_FILE:nerova-stack-guard-probe>")
set_tests_properties(windows.stack_guard PROPERTIES LABELS "windows;integration" TIMEOUT 120)
