// The application's main window in the toolkit's sense: no controls, no
// behaviour, never shown. Because the visible main window is not it, closing
// that one only hides it.
#pragma once

#include <QWidget>

class TDummyMainForm : public QWidget {
    Q_OBJECT
public:
    TDummyMainForm();
};

extern TDummyMainForm* DummyMainForm;
