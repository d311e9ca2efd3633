/*
 * Derives a title from the program file name, cut before its first dot; CharLength keeps a
 * multibyte first character whole and uncased.
 */
#include "SiaTitle.h"

#include "platform/CodePage.h"
#include "platform/Paths.h"

std::string ApplicationTitle(const std::string& programPath) {
    std::string name = ExtractFileName(programPath);
    name = name.substr(0, AnsiFindChar(name, '.'));
    if (name.empty())
        return name;
    const size_t first = CharLength(name, 0);
    return name.substr(0, first) + AnsiLowerCase(name.substr(first));
}
