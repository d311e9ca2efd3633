/*
 * Global form pointer, null until set; the constructor only names the widget.
 */
#include "SiaDummyMainForm.h"

TDummyMainForm* DummyMainForm = nullptr;

TDummyMainForm::TDummyMainForm() {
    setObjectName("DummyMainForm");
}
