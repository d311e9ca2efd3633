#include "SiaProgramIcon.h"

// The resources live in a static library, whose registration the linker
// would otherwise leave out.
static void InitProgramIconResource() {
    Q_INIT_RESOURCE(volnix);
}

QIcon ProgramIcon() {
    static const bool initialised = (InitProgramIconResource(), true);
    (void)initialised;
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QString(":/icons/volnix-%1.png").arg(size), QSize(size, size));
    return icon;
}
