# VPN client installer: download, signature checks, elevated install and connection.
target_sources(appcore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/tailscale_service.h ${CMAKE_CURRENT_LIST_DIR}/tailscale_service.cpp
)
