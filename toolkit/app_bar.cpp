#include "toolkit/app_bar.h"
