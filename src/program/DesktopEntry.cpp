// Writes the desktop entry from its template at build time, its MimeType list
// made from the extensions of the formats that open, so that file managers
// offer the program for exactly the archives it reads.
//   volnix-desktop-entry <template> <entry>
#include "site/SiaUtils.h"

#include <QMimeDatabase>
#include <QStringList>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// The types the desktop gives files of these extensions, and a tar packed
// with each filter (.tar.gz, .tar.zst, ...), with their other names.
QStringList MimeTypesOf(const std::vector<std::string>& extensions) {
    QMimeDatabase database;
    QStringList types;
    const auto add = [&types](const QString& name) {
        if (!types.contains(name))
            types << name;
    };
    for (const std::string& extension : extensions) {
        for (const std::string& name : {"x" + extension, "x.tar" + extension}) {
            const QMimeType type = database.mimeTypeForFile(QString::fromStdString(name),
                                                            QMimeDatabase::MatchExtension);
            if (type.isDefault())
                continue;
            add(type.name());
            // Older names that other programs still give these files;
            // Windows associations' pseudo-types are no one's business here.
            for (const QString& alias : type.aliases())
                if (alias.startsWith("application/"))
                    add(alias);
        }
    }
    return types;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: volnix-desktop-entry <template> <entry>\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    std::string entry = text.str();
    const std::string marker = "@MIME_TYPES@";
    const size_t at = entry.find(marker);
    const QStringList types = MimeTypesOf(OpenableExtensions());
    if (!in || at == std::string::npos || types.isEmpty()) {
        std::cerr << "volnix-desktop-entry: no template or no formats that open\n";
        return 1;
    }
    entry.replace(at, marker.size(), (types.join(';') + ';').toStdString());
    std::ofstream out(argv[2]);
    out << entry;
    return out.flush() ? 0 : 1;
}
