# The four platform plug-ins: host-side handlers and library-side clients.
target_sources(Toolkit PRIVATE
  plugins/plugin_support.h plugins/plugin_support.cpp
  plugins/file_chooser.h plugins/file_chooser.cpp
  plugins/screen_info.h plugins/screen_info.cpp
  plugins/url_launcher.h plugins/url_launcher.cpp
  plugins/window_manager.h plugins/window_manager.cpp
)
