#include "http/jconvex.h"

#include <stdexcept>

#include "http/jconvert.h"
#include "platform/CodePage.h"

namespace {

bool In(unsigned char b, unsigned char low, unsigned char high) {
    return b >= low && b <= high;
}

// True when the window holds at least one well-formed three-byte sequence and
// nothing but ASCII and such sequences. Two- and four-byte sequences are
// deliberately refused: they are too easily taken for Shift-JIS or EUC-JP.
bool LooksLikeUtf8(const std::string& bytes) {
    const auto at = [&](long position) { return static_cast<unsigned char>(bytes[position - 1]); };
    const long len = static_cast<long>(bytes.size());
    bool found = false;
    long i = 1;
    while (i <= CheckLength && i < len - 4) {
        const unsigned char b = at(i);
        if (b < 0x80) {
            ++i;
        } else if (b == 0xE0 || In(b, 0xE1, 0xEF)) {
            const unsigned char secondLow = b == 0xE0 ? 0xA0 : 0x80;
            if (!In(at(i + 1), secondLow, 0xBF) || !In(at(i + 2), 0x80, 0xBF))
                return false;
            found = true;
            i += 3;
        } else { // continuation byte in lead position, C0..DF or F0..FF
            return false;
        }
    }
    return found;
}

} // namespace

int DetectCode(const std::string& bytes) {
    const auto at = [&](size_t index) { return static_cast<unsigned char>(bytes[index]); };
    if (bytes.empty())
        return BinaryCode;
    if (bytes.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE)
        return Utf16LeSignatureCode;
    if (bytes.size() >= 2 && at(0) == 0xFE && at(1) == 0xFF)
        return Utf16BeSignatureCode;
    if (bytes.size() >= 4 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF)
        return Utf8SignatureCode;
    if (LooksLikeUtf8(bytes))
        return Utf8Code;
    return DetectJapaneseCode(bytes);
}

std::string Utf8ToAnsi(const std::string& bytes) {
    const std::string text = bytes.substr(0, bytes.find('\0'));
    const std::optional<std::u16string> wide = Utf8ToUtf16(text);
    if (!wide)
        throw std::runtime_error("UTF8の文字列変換に失敗しました.");
    return Utf16ToAnsi(*wide);
}

std::string Utf8BomToAnsi(const std::string& bytes) {
    return Utf8ToAnsi(bytes.size() > 3 ? bytes.substr(3) : std::string());
}
