# Registration: e-mail entry and verification.
target_sources(appcore PRIVATE utils/slugify.h utils/slugify.cpp)
target_sources(App PRIVATE
  screens/home_screen.h screens/home_screen.cpp
  screens/verify_email_screen.h screens/verify_email_screen.cpp
  screens/existing_account_screen.h screens/existing_account_screen.cpp
  screens/deletion_complete_screen.h screens/deletion_complete_screen.cpp
  screens/progress_screen.h screens/progress_screen.cpp
)
# The approvals only the person can give, shown by the set-up's progress and a later start's check.
target_sources(App PRIVATE screens/approval_guide.h screens/approval_guide.cpp)
# A later start: the check of the bridge set up before.
target_sources(App PRIVATE screens/bridge_check_screen.h screens/bridge_check_screen.cpp)
