# Registration screens; the verification screen talks to the HTTPS backend peer.
quorvane_add_test(tst_home_screen SOURCES tst_home_screen.cpp ${_ui_support} LIBS App)
quorvane_add_test(tst_verify_email_screen SOURCES tst_verify_email_screen.cpp ${_ui_support} LIBS App backend_peer
  TIMEOUT 120)
