# Backend client: its records, its errors and their sentences.
target_sources(appcore PRIVATE
  services/api_service.h services/api_service.cpp
  models/provision_result.h models/provision_result.cpp
  models/verify_code_result.h models/verify_code_result.cpp
  models/existing_qr_result.h models/existing_qr_result.cpp
  utils/api_error_text.h utils/api_error_text.cpp
)
target_link_libraries(appcore PRIVATE nlohmann_json::nlohmann_json)
