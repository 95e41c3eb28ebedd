# Backend peer: HTTPS on loopback with a test CA made by the openssl command line at test time.
find_program(OPENSSL_PROGRAM openssl REQUIRED)
add_library(backend_peer STATIC
  ${CMAKE_CURRENT_LIST_DIR}/backend_peer.h ${CMAKE_CURRENT_LIST_DIR}/backend_peer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/task_runner.h
)
target_link_libraries(backend_peer PUBLIC Qt6::Core Qt6::Network Qt6::Test QCoro6::Core PRIVATE quorvane_options)
target_include_directories(backend_peer PUBLIC ${CMAKE_SOURCE_DIR}/tests)

# The same peer as the simulated office's backend (scripts/lab).
add_executable(backend_peer_main ${CMAKE_CURRENT_LIST_DIR}/backend_peer_main.cpp)
target_link_libraries(backend_peer_main PRIVATE backend_peer quorvane_options)
