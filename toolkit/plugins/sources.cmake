# The four platform plug-ins: host-side handlers and library-side clients.
