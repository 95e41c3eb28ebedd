# Discovery: subnet detection, neighbour table, scanner (against fake devices on 127.0.0.0/24).
quorvane_add_test(tst_local_subnet SOURCES tst_local_subnet.cpp LIBS appcore discovery_peers TIMEOUT 60)
quorvane_add_test(tst_mac_vendor SOURCES tst_mac_vendor.cpp LIBS appcore discovery_peers TIMEOUT 60)
quorvane_add_test(tst_pbx_scanner SOURCES tst_pbx_scanner.cpp LIBS appcore discovery_peers TIMEOUT 180)
