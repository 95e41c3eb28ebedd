# The four platform plug-ins: host-side handlers and library-side clients.
target_sources(Toolkit PRIVATE
  plugins/plugin_support.h plugins/plugin_support.cpp
  plugins/file_chooser.h plugins/file_chooser.cpp
  plugins/screen_retriever.h plugins/screen_retriever.cpp
  plugins/url_launcher.h plugins/url_launcher.cpp
  plugins/window_manager.h plugins/window_manager.cpp
)
