# The support report and its log: redaction, rotation, the file's mode.
quorvane_add_test(tst_support_report SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_support_report.cpp LIBS appcore TIMEOUT 60)
# The support log's file in the toolkit: what it will not write through.
quorvane_add_test(tst_support_log SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_support_log.cpp LIBS toolkit_support_log)
# The log's open() goes through the test first, which changes the file between the look and the open.
target_link_options(tst_support_log PRIVATE -Wl,--wrap=open)
# Sizes, rates and durations as the failure texts and the download line write them.
quorvane_add_test(tst_human_units SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_human_units.cpp LIBS appcore TIMEOUT 30)
