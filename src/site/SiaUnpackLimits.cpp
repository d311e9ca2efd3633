/*
 * Checks an entry before it is unpacked and formats the sizes the refusal messages show. A
 * high-ratio entry is refused unless the limits allow it, and so is one that the working folder's
 * file system cannot hold beside the reserve. FreeBytes finds that file system by climbing to the
 * nearest folder statvfs can ask.
 */
#include "site/SiaUnpackLimits.h"

#include <sys/statvfs.h>

#include <cstdio>

#include "platform/Paths.h"

namespace {

// Bytes an unprivileged writer may still use on the folder's file system;
// none when no folder on the way up can be asked.
bool FreeBytes(std::string folder, uint64_t& free) {
    // Each miss drops trailing delimiters and the last component: "/a/b/" becomes "/a", then "/".
    // Delim 0 keeps the root, and the root or a path without a delimiter ends the search.
    for (;;) {
        struct statvfs fs;
        if (statvfs(folder.c_str(), &fs) == 0) {
            free = uint64_t(fs.f_bavail) * fs.f_frsize;
            return true;
        }
        while (folder.size() > 1 && folder.back() == PathDelim)
            folder.pop_back();
        const size_t delim = folder.rfind(PathDelim);
        if (delim == std::string::npos || folder.size() == 1)
            return false;
        folder.resize(delim == 0 ? 1 : delim);
    }
}

} // namespace

void CheckUnpack(const std::string& folder, uint64_t size, uint64_t packedSize,
                 const TUnpackLimits& limits) {
    // Dividing cannot overflow: 200 MiB packed in 1 MiB is above the floor, and 2 MiB > 1 MiB
    // refuses it.
    if (!limits.AllowHighRatio && size > TUnpackLimits::HighRatioFloor &&
        size / TUnpackLimits::HighRatio > packedSize)
        throw EUnpackRefused(
            EUnpackRefused::TKind::HighRatio,
            "展開を中止しました: " + ReadableSize(packedSize) + " から " + ReadableSize(size) +
                " に展開される項目は圧縮爆弾の疑いがあります"
                "（圧縮率の上限 " +
                std::to_string(TUnpackLimits::HighRatio) + " 倍）。設定で許可できます。");
    uint64_t free = 0;
    // The first test keeps the subtraction from wrapping. When no folder answers, space goes
    // unchecked.
    if (FreeBytes(folder, free) &&
        (free < TUnpackLimits::ReserveBytes || size > free - TUnpackLimits::ReserveBytes))
        throw EUnpackRefused(EUnpackRefused::TKind::NoRoom,
                             "作業フォルダーの空き容量が足りません: " + ReadableSize(size) +
                                 " の展開に対して空きは " + ReadableSize(free) + "（うち " +
                                 ReadableSize(TUnpackLimits::ReserveBytes) + " は予備）です。");
}

std::string ReadableSize(uint64_t bytes) {
    static const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024)
        return std::to_string(bytes) + " bytes";
    double value = double(bytes);
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    // 1536 bytes gives "1.5 KiB", and 12 MiB gives "12 MiB".
    snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return text;
}
