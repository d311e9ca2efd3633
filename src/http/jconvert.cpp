/*
 * Guesses the Japanese encoding of a byte string from its leading bytes. A pre-scan returns binary
 * on a byte below 08 or equal to FF among the first CheckLength bytes. One pass then reads byte by
 * byte, sometimes taking the next byte as a pair. It stops as soon as a byte settles on anything
 * other than ASCII or the undecided EUC-JP-or-Shift-JIS.
 */
#include "http/jconvert.h"

#include <algorithm>

#include "http/jconvex.h"

namespace {

constexpr int Ascii = 0, Binary = 1, JisNew = 2, JisOld = 3, EucJp = 4, ShiftJis = 5, EucOrSjis = 6;

bool In(unsigned char b, unsigned char low, unsigned char high) {
    return b >= low && b <= high;
}

// Byte at a position counted from 1; positions past the end read as 00.
class TBytes {
public:
    // Keeps a reference only, so the string must outlive the TBytes.
    explicit TBytes(const std::string& text) : FText(text) {}
    long Length() const { return static_cast<long>(FText.size()); }
    unsigned char At(long position) const {
        return position >= 1 && position <= Length()
                   ? static_cast<unsigned char>(FText[position - 1])
                   : 0;
    }

private:
    const std::string& FText;
};

bool IsBinaryByte(unsigned char b) {
    return b < 0x08 || b == 0xFF;
}

} // namespace

int DetectJapaneseCode(const std::string& bytes) {
    const TBytes s(bytes);
    // A text of zero or one byte skips both loops and is reported as ASCII here.
    const long len = s.Length();

    // The last byte is left out of the pre-scan.
    for (long i = 1; i <= std::min<long>(CheckLength, len - 1); ++i)
        if (IsBinaryByte(s.At(i)))
            return Binary;

    int code = Ascii;
    long k = 1;
    // The loop goes on only while the result is undecided; once JIS, EUC-JP, Shift-JIS or binary
    // is set, later bytes are never read.
    while ((code == Ascii || code == EucOrSjis) && k < len) {
        const unsigned char b = s.At(k);
        if (b == 0x1B) {
            // An escape not followed by $B or $@ leaves the code unchanged, and the bytes read are
            // skipped.
            if (s.At(++k) == '$') {
                const unsigned char c = s.At(++k);
                if (c == 'B')
                    code = JisNew;
                else if (c == '@')
                    code = JisOld;
            }
        } else if (IsBinaryByte(b)) {
            code = Binary;
        } else if (b <= 0x7F || b == 0x80 || b == 0xA0) {
            // Decides nothing.
        } else if (In(b, 0x81, 0x8D) || In(b, 0x8F, 0x9F)) {
            // For example, in 82 A0 the byte 82 falls in this lead range, so the text is Shift-JIS
            // at once.
            code = ShiftJis;
        } else if (b == 0x8E) {
            const unsigned char n = s.At(++k);
            if (In(n, 0x40, 0x7E) || In(n, 0x80, 0xA0) || In(n, 0xE0, 0xFC))
                code = ShiftJis;
            else if (In(n, 0xA1, 0xDF))
                code = EucOrSjis;
        } else if (In(b, 0xA1, 0xDF)) {
            const unsigned char n = s.At(++k);
            if (In(n, 0xF0, 0xFE)) {
                code = EucJp;
            } else if (In(n, 0xA1, 0xDF)) {
                code = EucOrSjis;
            } else if (In(n, 0xE0, 0xEF)) {
                // Half-width katakana in Shift-JIS or a kanji in EUC-JP: the
                // bytes that follow may tell which.
                code = EucOrSjis;
                // Reads on from the pair while bytes are 40 or above, until one falls in the
                // Shift-JIS lead ranges or is FD/FE, which sets EucJp.
                while (k <= len && s.At(k) >= 0x40 && code == EucOrSjis) {
                    const unsigned char c = s.At(k);
                    if (In(c, 0x81, 0x8D) || In(c, 0x8F, 0x9C))
                        code = ShiftJis;
                    else if (In(c, 0xFD, 0xFE))
                        code = EucJp;
                    ++k;
                }
            } else if (n <= 0x9F) {
                code = ShiftJis;
            }
        } else if (In(b, 0xF0, 0xFE)) {
            code = EucJp;
        } else { // E0..EF
            const unsigned char n = s.At(++k);
            // The second byte of the pair decides; a value in none of these ranges leaves the code
            // as it was.
            if (In(n, 0x40, 0x7E) || In(n, 0x80, 0xA0))
                code = ShiftJis;
            else if (In(n, 0xFD, 0xFE))
                code = EucJp;
            else if (In(n, 0xA1, 0xFC))
                code = EucOrSjis;
        }
        ++k;
    }
    return code;
}
