/*
 * Converts between code-page strings and QString by way of UTF-16.
 */
#include "QtText.h"

#include "platform/CodePage.h"

QString ToQString(const std::string& text) {
    return QString::fromStdU16String(AnsiToUtf16(text));
}

std::string FromQString(const QString& text) {
    return Utf16ToAnsi(text.toStdU16String());
}
