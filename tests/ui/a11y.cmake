# Every screen as a keyboard and screen-reader user meets it: accessible names and roles, Tab order,
# Escape, Enter and Space.
quorvane_add_test(tst_accessibility SOURCES tst_accessibility.cpp ${_ui_support} LIBS App Qt6::Network TIMEOUT 180)
