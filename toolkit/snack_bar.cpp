#include "toolkit/snack_bar.h"
