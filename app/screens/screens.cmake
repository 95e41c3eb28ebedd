# Screens added by later work register their sources here.
