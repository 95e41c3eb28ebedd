# The main window under a real X server started for the test (xvfb-run); xdotool and xprop read
# what a window manager would see.
find_program(XVFB_RUN xvfb-run)
if(NOT XVFB_RUN)
  set(XVFB_RUN xvfb-run)
endif()
add_executable(tst_window ${CMAKE_CURRENT_LIST_DIR}/tst_window.cpp)
target_link_libraries(tst_window PRIVATE hostcore Qt6::Test quorvane_options)
add_dependencies(tst_window App)
target_compile_definitions(tst_window PRIVATE APP_LIBRARY="$<TARGET_FILE_DIR:App>/App")
add_test(NAME tst_window
  COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24 -nolisten tcp" $<TARGET_FILE:tst_window>)
# No session bus: otherwise libdbus autolaunches one for the X display (and leaks a buffer doing so).
set_tests_properties(tst_window PROPERTIES TIMEOUT 120
  ENVIRONMENT "QT_QPA_PLATFORM=xcb;LANG=C.UTF-8;LC_ALL=C.UTF-8;DBUS_SESSION_BUS_ADDRESS=unix:path=${CMAKE_CURRENT_BINARY_DIR}/no-session-bus")
