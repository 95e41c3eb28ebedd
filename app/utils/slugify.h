#pragma once

#include <QString>

namespace quorvane {

// One "@" with something before it, and after it a part with a "." that has something on both
// sides; no white space and no second "@". Surrounding white space is ignored.
bool isValidEmail(const QString& text);

// The user name an address gives: lower case, the table's accented Latin letters without their
// marks, every run of other characters than a-z and 0-9 one "-", none at the ends.
QString slugify(const QString& text);

namespace detail {

// Lower-cases the text and replaces the accented letters á à ä â ã å é è ë ê í ì ï î ó ò ö ô õ
// ú ù ü û ñ ç ý ÿ by their plain letter; every other character stays as it is.
QString removeDiacritics(const QString& text);

} // namespace detail

} // namespace quorvane
