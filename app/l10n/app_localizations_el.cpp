#include "app/l10n/app_localizations_el.h"
