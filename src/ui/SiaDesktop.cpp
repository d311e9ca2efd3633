#include "SiaDesktop.h"

#include <QCoreApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool LoadQtTranslation(QCoreApplication& app) {
    // Owned by the application, which uses it until it ends.
    auto* translator = new QTranslator(&app);
    // The program speaks Japanese whatever the locale, and so must Qt.
    if (!translator->load(QLocale(QLocale::Japanese, QLocale::Japan), "qt", "_",
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

void ChooseIconTheme() {
    const QString named = QIcon::themeName();
    if (!named.isEmpty() && named != "hicolor")
        return;
    // hicolor, the fallback of every theme, has almost no file type icons.
    for (const char* theme : {"Adwaita", "breeze", "Tango", "gnome"}) {
        QIcon::setThemeName(theme);
        if (QIcon::hasThemeIcon("package-x-generic") || QIcon::hasThemeIcon("text-x-generic"))
            return;
    }
    QIcon::setThemeName(named);
}
