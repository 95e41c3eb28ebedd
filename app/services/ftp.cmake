# FTP checks: reply framing, login test, recordings folder probe.
target_sources(appcore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ftp_reply_framer.h ${CMAKE_CURRENT_LIST_DIR}/ftp_reply_framer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ftp_login_test.h ${CMAKE_CURRENT_LIST_DIR}/ftp_login_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ftp_recordings_probe.h ${CMAKE_CURRENT_LIST_DIR}/ftp_recordings_probe.cpp
)
