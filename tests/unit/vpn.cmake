# VPN client installer: the whole run against the package peer, the host's elevated-shell handler
# and stand-ins for the macOS tools.
quorvane_add_test(tst_tailscale_service SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_tailscale_service.cpp
  LIBS appcore hostcore package_peer http_peers TIMEOUT 300)
target_compile_definitions(tst_tailscale_service PRIVATE STAND_INS_DIR="${CMAKE_SOURCE_DIR}/tests/peers/stand_ins")
# The one runner every program goes through, and the parsers of what programs print.
quorvane_add_test(tst_process_runner SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_process_runner.cpp LIBS appcore TIMEOUT 120)
# What a termination signal ends: the program that quits as the app does.
add_executable(quit_probe ${CMAKE_CURRENT_LIST_DIR}/quit_probe.cpp)
target_link_libraries(quit_probe PRIVATE appcore quorvane_options)
add_dependencies(tst_process_runner quit_probe)
target_compile_definitions(tst_process_runner PRIVATE QUIT_PROBE="$<TARGET_FILE:quit_probe>")
# What keeps the bridge up: the tools' parsers, and the checks against stand-ins of the client,
# pmset and fdesetup; the keep-awake command through the host's handler.
quorvane_add_test(tst_bridge_check SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_bridge_check.cpp
  LIBS appcore hostcore TIMEOUT 120)
target_compile_definitions(tst_bridge_check PRIVATE STAND_INS_DIR="${CMAKE_SOURCE_DIR}/tests/peers/stand_ins")
# What a later start finds of a bridge set up before, against a script in the app's place.
quorvane_add_test(tst_existing_bridge SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_existing_bridge.cpp LIBS appcore)
