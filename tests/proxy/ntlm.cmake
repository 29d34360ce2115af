brkn_gtest(ntlm_unit_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ntlm_message_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ntlm_command_line_test.cpp
  LIBS brkn_ntlm
  LABELS proxy)

# Real processes: Brknntlm from the stage folder, squid, a loopback origin.
add_library(ntlm_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/ntlm_test_support.cpp)
# Linked with brkn_ntlm for the same Beast configuration (std::string_view) as the code under test.
target_link_libraries(ntlm_test_support PUBLIC brkn_ntlm Boost::headers Threads::Threads crypt)
target_compile_definitions(ntlm_test_support PRIVATE BRKN_STAGE_DIR="${BRKN_STAGE_DIR}")
target_compile_options(ntlm_test_support PUBLIC $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)

brkn_gtest(ntlm_process_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ntlm_proxy_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ntlm_squid_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ntlm_hostile_test.cpp
  LIBS ntlm_test_support brkn_ntlm brkn_proxy_test_support
  LABELS proxy)
add_dependencies(ntlm_process_tests Brknntlm)
