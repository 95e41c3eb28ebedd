# The host: elevated-shell channel and its runners, the main window's preparation, the program.
quorvane_add_test(tst_elevated_shell SOURCES tst_elevated_shell.cpp channel_await.h LIBS hostcore)
target_compile_definitions(tst_elevated_shell PRIVATE STAND_INS_DIR="${CMAKE_SOURCE_DIR}/tests/peers/stand_ins")

quorvane_add_test(tst_host_start SOURCES tst_host_start.cpp channel_await.h LIBS hostcore)
add_dependencies(tst_host_start Quorvane)
target_compile_definitions(tst_host_start PRIVATE
  STAND_INS_DIR="${CMAKE_SOURCE_DIR}/tests/peers/stand_ins"
  QUORVANE_PROGRAM="$<TARGET_FILE:Quorvane>"
  TOOLKIT_DIR="$<TARGET_FILE_DIR:Toolkit>")
