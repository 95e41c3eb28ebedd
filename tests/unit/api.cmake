# Backend client: errors and their sentences; the service against the HTTPS peer.
quorvane_add_test(tst_api_error_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_api_error_text.cpp LIBS App appcore TIMEOUT 60)
quorvane_add_test(tst_api_service SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_api_service.cpp LIBS appcore backend_peer
  TIMEOUT 120 ENV "TZ=Europe/Athens")
