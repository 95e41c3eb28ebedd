#include "app/l10n/app_localizations.h"
