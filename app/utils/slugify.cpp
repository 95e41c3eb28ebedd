#include "app/utils/slugify.h"

#include <QHash>
#include <QRegularExpression>

namespace quorvane {

namespace {

// ECMAScript's \s, spelled out: QRegularExpression's \s is a different set.
#define QV_SPACE                                                                                                       \
    "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}"

} // namespace

bool isValidEmail(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("\\A[^" QV_SPACE "@]+@[^" QV_SPACE "@]+\\.[^" QV_SPACE "@]+\\z"));
    return pattern.match(text.trimmed()).hasMatch();
}

#undef QV_SPACE

QString slugify(const QString& text)
{
    static const QRegularExpression others(QStringLiteral("[^a-z0-9]+"));
    static const QRegularExpression endDashes(QStringLiteral("^-+|-+$"));
    QString slug = detail::removeDiacritics(text.trimmed());
    slug.replace(others, QStringLiteral("-"));
    slug.replace(endDashes, QString());
    return slug;
}

namespace detail {

QString removeDiacritics(const QString& text)
{
    static const QHash<char16_t, char16_t> plain{
        {u'á', u'a'}, {u'à', u'a'}, {u'ä', u'a'}, {u'â', u'a'}, {u'ã', u'a'}, {u'å', u'a'}, {u'é', u'e'},
        {u'è', u'e'}, {u'ë', u'e'}, {u'ê', u'e'}, {u'í', u'i'}, {u'ì', u'i'}, {u'ï', u'i'}, {u'î', u'i'},
        {u'ó', u'o'}, {u'ò', u'o'}, {u'ö', u'o'}, {u'ô', u'o'}, {u'õ', u'o'}, {u'ú', u'u'}, {u'ù', u'u'},
        {u'ü', u'u'}, {u'û', u'u'}, {u'ñ', u'n'}, {u'ç', u'c'}, {u'ý', u'y'}, {u'ÿ', u'y'},
    };
    // Every key is a single UTF-16 unit, so the halves of a surrogate pair never match one and
    // a code point outside the BMP passes unchanged.
    QString result = text.toLower();
    for (QChar& c : result)
        c = QChar(plain.value(c.unicode(), c.unicode()));
    return result;
}

} // namespace detail

} // namespace quorvane
