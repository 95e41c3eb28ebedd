# Passed as CMAKE_PROJECT_INCLUDE by bench/ftp/run, so the benchmark builds in a tree whose
# top-level CMakeLists.txt does not add bench/ftp: the target is defined once the whole tree, and
# with it the test peers, is.
function(quorvane_attach_ftp_bench)
  if(NOT TARGET bench_ftp AND TARGET ftp_peers)
    include(${CMAKE_SOURCE_DIR}/bench/ftp/targets.cmake)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL quorvane_attach_ftp_bench)
