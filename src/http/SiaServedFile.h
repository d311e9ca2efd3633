// Opening the file a request is answered with, below the web root, without
// following a symbolic link anywhere on the way: a link planted in an
// archive's folder can lead the server nowhere else.
#pragma once

#include <sys/stat.h>

#include <string>

enum class TOpened { File, Refused, NoFile };

// Opens relative (no leading '/') below the folder descriptor root for
// reading. File: fd holds the regular file and st its status. Refused: a link
// was met or the path leaves root. NoFile: nothing, or no regular file, is
// there. Other failures raise std::runtime_error. Uses openat2's own
// confinement where the kernel has it, else OpenBeneathByWalk.
TOpened OpenBeneath(int root, const std::string& relative, int& fd, struct stat& st);
// The same, one component at a time with O_NOFOLLOW: for kernels without
// openat2 (before 5.6, or where a sandbox refuses it).
TOpened OpenBeneathByWalk(int root, const std::string& relative, int& fd, struct stat& st);
