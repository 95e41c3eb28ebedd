target_sources(App PRIVATE screens/pbx_scan_screen.h screens/pbx_scan_screen.cpp screens/pbx_ftp_test_screen.h screens/pbx_ftp_test_screen.cpp)
# "Copy details" on the failures of the search, the FTP test, the backend calls and the install.
target_sources(App PRIVATE screens/support_details.h screens/support_details.cpp)
