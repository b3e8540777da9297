# The WinHTTP backend of net::http_get under Wine, against real servers on
# loopback (run_http_test.py starts them). Included from tests/CMakeLists.txt.

# Trusts a test CA in the current user's ROOT store of a Wine prefix:
#   wine-run.sh nerova-trust-ca.exe [--remove] Z:\path\to\ca.pem
add_executable(nerova-trust-ca "${CMAKE_CURRENT_LIST_DIR}/trust_ca.cpp")
target_link_libraries(nerova-trust-ca PRIVATE crypt32 advapi32)
nerova_target(nerova-trust-ca)

add_executable(nerova-http-test "${CMAKE_CURRENT_LIST_DIR}/http_winhttp_test.cpp")
target_link_libraries(nerova-http-test PRIVATE nerova_net nerova_test_support GTest::gtest_main)
target_include_directories(nerova-http-test PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
nerova_target(nerova-http-test)

add_test(NAME windows.http
         COMMAND "${SYSTEM_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/run_http_test.py"
                 "${PROJECT_BINARY_DIR}/wine-run.sh" "$<TARGET_FILE:nerova-trust-ca>"
                 "$<TARGET_FILE:nerova-http-test>")
set_tests_properties(windows.http PROPERTIES LABELS "windows;integration" RUN_SERIAL TRUE
                     TIMEOUT 300)
