# The host: elevated-shell channel and its runners, the main window's preparation, the program.
quorvane_add_test(tst_elevated_shell SOURCES tst_elevated_shell.cpp channel_await.h LIBS hostcore)
target_compile_definitions(tst_elevated_shell PRIVATE STAND_INS_DIR="${CMAKE_SOURCE_DIR}/tests/peers/stand_ins")
