# Registration rules.
quorvane_add_test(tst_slugify SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_slugify.cpp LIBS appcore TIMEOUT 30)
