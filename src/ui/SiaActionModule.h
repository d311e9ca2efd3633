// The actions, menus and Open dialog of the program.
#pragma once

#include <QObject>

class TActionDataModule : public QObject {
    Q_OBJECT
public:
    TActionDataModule();
};

extern TActionDataModule* ActionDataModule;
