# Registration: e-mail entry and verification.
target_sources(appcore PRIVATE utils/slugify.h utils/slugify.cpp)
target_sources(App PRIVATE
  screens/home_screen.h screens/home_screen.cpp
  screens/verify_email_screen.h screens/verify_email_screen.cpp
  screens/existing_account_screen.h screens/existing_account_screen.cpp
  screens/deletion_complete_screen.h screens/deletion_complete_screen.cpp
  screens/progress_screen.h screens/progress_screen.cpp
)
