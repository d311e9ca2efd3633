// What a desktop around the program may lack: Qt's own texts (the Open
// dialog, the edit fields' menus, standard buttons) in the language of the
// program's texts, and an icon theme for the file type icons.
#pragma once

class QCoreApplication;

// Loads Qt's Japanese translation (Debian qt6-translations-l10n) into the
// application; false when it is not installed, and Qt's texts stay English.
bool LoadQtTranslation(QCoreApplication& app);
// Where the desktop names no icon theme (no desktop environment, a bare
// window manager), a common installed one gives the file types their icons.
void ChooseIconTheme();
