#include "toolkit/widgets.h"
