# FTP peers: a scriptable fake server and a real vsftpd, both on loopback.
add_library(ftp_peers STATIC
  ${CMAKE_CURRENT_LIST_DIR}/fake_ftp_server.h ${CMAKE_CURRENT_LIST_DIR}/fake_ftp_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vsftpd_fixture.h ${CMAKE_CURRENT_LIST_DIR}/vsftpd_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/splitting_proxy.h ${CMAKE_CURRENT_LIST_DIR}/splitting_proxy.cpp
)
target_link_libraries(ftp_peers PUBLIC Qt6::Core Qt6::Network Qt6::Test PRIVATE quorvane_options)
target_include_directories(ftp_peers PUBLIC ${CMAKE_SOURCE_DIR}/tests)
