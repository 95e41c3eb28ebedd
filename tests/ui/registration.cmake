# Registration screens; the verification screen talks to the HTTPS backend peer.
quorvane_add_test(tst_home_screen SOURCES tst_home_screen.cpp ${_ui_support} LIBS App)
quorvane_add_test(tst_verify_email_screen SOURCES tst_verify_email_screen.cpp ${_ui_support} LIBS App backend_peer
  TIMEOUT 120)

# Secure connection and existing registration: the backend peer, the package peer and a recording host.
quorvane_add_test(tst_progress_screen SOURCES tst_progress_screen.cpp install_rig.h ${_ui_support}
  LIBS App backend_peer package_peer TIMEOUT 120)
target_compile_definitions(tst_progress_screen PRIVATE STAND_INS_DIR="${CMAKE_SOURCE_DIR}/tests/peers/stand_ins")
quorvane_add_test(tst_existing_account_screen SOURCES tst_existing_account_screen.cpp ${_ui_support}
  LIBS App backend_peer TIMEOUT 120)
# A later start: the first screen's line and the check screen.
quorvane_add_test(tst_bridge_check_screen SOURCES tst_bridge_check_screen.cpp ${_ui_support} LIBS App)
