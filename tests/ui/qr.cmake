# The connection QR screen; zbarimg reads the code off the rendered screen.
quorvane_add_test(tst_qr_screen SOURCES tst_qr_screen.cpp ${_ui_support} LIBS App)
# The window itself at twice the pixels, as on a Retina screen.
add_test(NAME tst_qr_screen_scaled COMMAND tst_qr_screen window)
set_tests_properties(tst_qr_screen_scaled PROPERTIES TIMEOUT 120
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8;LC_ALL=C.UTF-8;QT_SCALE_FACTOR=2")
# What keeps the bridge up under the code: the lines as a screen reader reads them, the route asked
# again until live, keeping the Mac awake, tools that hang or flood; stand-ins of the client and pmset.
quorvane_add_test(tst_bridge_lines SOURCES tst_bridge_lines.cpp ${_ui_support} LIBS App TIMEOUT 120)
