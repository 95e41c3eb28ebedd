target_sources(App PRIVATE screens/pbx_scan_screen.h screens/pbx_scan_screen.cpp screens/pbx_ftp_test_screen.h screens/pbx_ftp_test_screen.cpp)
