# Method channels, codec, messenger, engine and view controller.
quorvane_add_test(tst_method_codec SOURCES tst_method_codec.cpp LIBS Toolkit)

# Stand-in application libraries the engine loads: one with the entry, one without.
add_library(tst_engine_app MODULE engine_test_app.cpp)
target_link_libraries(tst_engine_app PRIVATE Toolkit quorvane_options)
add_library(tst_engine_no_entry MODULE engine_test_app.cpp)
target_compile_definitions(tst_engine_no_entry PRIVATE WITHOUT_ENTRY)
target_link_libraries(tst_engine_no_entry PRIVATE Toolkit quorvane_options)

quorvane_add_test(tst_method_channel SOURCES tst_method_channel.cpp channel_await.h LIBS Toolkit)
add_dependencies(tst_method_channel tst_engine_app tst_engine_no_entry)
target_compile_definitions(tst_method_channel PRIVATE
  TEST_APP_LIBRARY="$<TARGET_FILE_DIR:tst_engine_app>/tst_engine_app"
  TEST_NO_ENTRY_LIBRARY="$<TARGET_FILE:tst_engine_no_entry>")

# Two screens side by side, the second not the primary: the window centres on the one under the pointer.
quorvane_add_test(tst_plugins SOURCES tst_plugins.cpp channel_await.h LIBS Toolkit
  ENV "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_SOURCE_DIR}/two_screens.json")
