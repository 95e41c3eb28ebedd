# The HTTP client against scripted hostile servers and a CONNECT proxy, over TLS on loopback.
quorvane_add_test(tst_http_client SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_http_client.cpp LIBS appcore http_peers
  TIMEOUT 180)
# Backend client: errors and their sentences; the service against the HTTPS peer.
quorvane_add_test(tst_api_error_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_api_error_text.cpp LIBS App appcore TIMEOUT 60)
quorvane_add_test(tst_api_service SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_api_service.cpp LIBS appcore backend_peer http_peers
  TIMEOUT 120 ENV "TZ=Europe/Athens")
