// The memory one open libarchive decoder of an archive holds, estimated from
// what the file states of itself before anything is decoded: the dictionary
// of each 7z folder, of an xz block, an lzma or lzip stream, the window of a
// zstd frame, a bzip2 block size; the largest the format allows where the
// file does not say (RAR, CAB). A 7z decoder also holds the archive's whole
// header, so its size counts as well. Never fails: a file that cannot be
// read or parsed gets the format's largest usual figure.
#pragma once

#include "LibarchiveReader.h"

#include <cstddef>

size_t DecoderCost(TLibarchiveFormat format, int fd);
