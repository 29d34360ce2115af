brkn_gtest(ntlm_unit_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ntlm_message_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ntlm_command_line_test.cpp
  LIBS brkn_ntlm
  LABELS proxy)
