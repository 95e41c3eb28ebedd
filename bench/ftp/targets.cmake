# The benchmark program; needs the test peers (QUORVANE_BUILD_TESTS).
add_executable(bench_ftp ${CMAKE_CURRENT_LIST_DIR}/bench_ftp.cpp)
target_link_libraries(bench_ftp PRIVATE appcore ftp_peers quorvane_options)
