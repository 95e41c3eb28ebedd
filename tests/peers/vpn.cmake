# Package server: HTTPS on loopback with the backend peer's test CA.
add_library(package_peer STATIC
  ${CMAKE_CURRENT_LIST_DIR}/package_peer.h ${CMAKE_CURRENT_LIST_DIR}/package_peer.cpp
)
target_link_libraries(package_peer PUBLIC backend_peer Qt6::Core Qt6::Network PRIVATE quorvane_options)
target_include_directories(package_peer PUBLIC ${CMAKE_SOURCE_DIR}/tests)

# The simulated office's package server (scripts/lab), on the backend peer's HTTPS server.
add_executable(package_peer_main ${CMAKE_CURRENT_LIST_DIR}/package_peer_main.cpp)
target_link_libraries(package_peer_main PRIVATE backend_peer quorvane_options)
