// Between the program's code-page strings and Qt's strings.
#pragma once

#include <QString>

#include <string>

QString ToQString(const std::string& text);
std::string FromQString(const QString& text);
