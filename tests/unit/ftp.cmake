# FTP checks: reply framing, login test and recordings probe, against a fake server and vsftpd.
quorvane_add_test(tst_ftp_reply_framer SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ftp_reply_framer.cpp LIBS appcore ftp_peers TIMEOUT 60)
# realServer: the rows against a real vsftpd, which needs root.
quorvane_add_test(tst_ftp_login_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ftp_login_test.cpp LIBS appcore ftp_peers TIMEOUT 120
  SKIPPABLE_FUNCTIONS realServer)
quorvane_add_test(tst_ftp_recordings_probe SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ftp_recordings_probe.cpp LIBS appcore ftp_peers TIMEOUT 180
  SKIPPABLE_FUNCTIONS realServer)
