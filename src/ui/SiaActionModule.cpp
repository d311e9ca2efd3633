#include "SiaActionModule.h"

TActionDataModule* ActionDataModule = nullptr;

TActionDataModule::TActionDataModule() {
    setObjectName("ActionDataModule");
}
