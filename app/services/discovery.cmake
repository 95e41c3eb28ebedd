# Discovery: subnet detection, neighbour table, scanner.
target_sources(appcore PRIVATE
  utils/local_subnet.h utils/local_subnet.cpp
  services/mac_vendor.h services/mac_vendor.cpp
  services/pbx_scanner.h services/pbx_scanner.cpp
  services/web_fingerprint.h services/web_fingerprint.cpp
  models/pbx_scan_result.h
)
