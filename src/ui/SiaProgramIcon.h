// The program's icon, in every size it is drawn in, from the program itself.
#pragma once

#include <QIcon>

QIcon ProgramIcon();
