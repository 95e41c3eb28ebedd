# HTTP peers: a server that plays scripts of raw bytes (TLS or plain) and a CONNECT-only proxy
# whose tunnels all lead to one loopback upstream.
add_library(http_peers STATIC
  ${CMAKE_CURRENT_LIST_DIR}/scripted_http_peer.h ${CMAKE_CURRENT_LIST_DIR}/scripted_http_peer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connect_proxy.h ${CMAKE_CURRENT_LIST_DIR}/connect_proxy.cpp
)
target_link_libraries(http_peers PUBLIC backend_peer Qt6::Core Qt6::Network PRIVATE quorvane_options)
target_include_directories(http_peers PUBLIC ${CMAKE_SOURCE_DIR}/tests)
