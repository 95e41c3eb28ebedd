# Registration: e-mail entry and verification.
target_sources(appcore PRIVATE utils/slugify.h utils/slugify.cpp)
target_sources(App PRIVATE
  screens/home_screen.h screens/home_screen.cpp
  screens/verify_email_screen.h screens/verify_email_screen.cpp
)
