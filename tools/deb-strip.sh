#!/bin/sh
# The strip the package's files get, as Debian's own packaging tools strip:
# debugging symbols, and the compiler's notes that nothing reads.
exec strip --remove-section=.comment --remove-section=.note --strip-unneeded "$@"
