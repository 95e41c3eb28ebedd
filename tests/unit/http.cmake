# The HTTP peers themselves, against plain sockets: what the HTTP client's tests rely on.
quorvane_add_test(tst_http_peers SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_http_peers.cpp LIBS http_peers backend_peer
  TIMEOUT 120)
