/*
 * Converts text between the process-wide system code page (CP932, EUC-JP or UTF-8) and UTF-16 or
 * UTF-8 through iconv, and provides byte-walking helpers that respect that page's multibyte
 * characters. Iconv borrows each converter from TIconvPool and returns it reset, so concurrent
 * callers never share one mid-conversion. CharLength is the one rule for character boundaries.
 * ByteTypeAt, AnsiFindChar, AnsiReplaceChar, AnsiEndsText and the case mapping's fallback all step
 * through text with it, so their results change when SetSystemCodePage switches the page.
 */
#include "CodePage.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>
#include <wctype.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Stays UTF-8 until SetSystemCodePage or InitSystemCodePageFromLocale changes it; being atomic,
// readers on other threads see a whole value.
std::atomic<TCodePage> g_codePage{TCodePage::Utf8};

// Opening a descriptor sets its conversion up afresh each time, and names
// are converted on every request. A descriptor carries state, so each is
// lent to one caller at a time and given back in its initial state.
class TIconvPool {
public:
    TIconvPool() = default;
    TIconvPool(const TIconvPool&) = delete;
    TIconvPool& operator=(const TIconvPool&) = delete;
    ~TIconvPool() {
        for (auto& [direction, descriptors] : idle_)
            for (iconv_t cd : descriptors)
                iconv_close(cd);
    }

    // iconv_t(-1) when the conversion is not known.
    iconv_t Take(const char* from, const char* to) {
        {
            std::lock_guard lock(mutex_);
            // Idle descriptors are keyed by the from and to names as strings, so two spellings of
            // one charset keep separate lists.
            auto found = idle_.find({from, to});
            if (found != idle_.end() && !found->second.empty()) {
                iconv_t cd = found->second.back();
                found->second.pop_back();
                return cd;
            }
        }
        // Opened outside the lock, so a slow iconv_open does not hold up other callers; a failure
        // returns iconv_t(-1), which is never cached.
        return iconv_open(to, from);
    }

    void Give(const char* from, const char* to, iconv_t cd) {
        {
            std::lock_guard lock(mutex_);
            auto& descriptors = idle_[{from, to}];
            // At most four descriptors are kept per direction; any beyond that is closed, which
            // bounds the pool after a burst of concurrent conversions.
            if (descriptors.size() < kIdlePerDirection) {
                descriptors.push_back(cd);
                return;
            }
        }
        iconv_close(cd);
    }

private:
    static constexpr size_t kIdlePerDirection = 4;
    // A leaf: held only to take or give a descriptor.
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::vector<iconv_t>> idle_;
};

TIconvPool& IconvPool() {
    static TIconvPool pool;
    return pool;
}

// Converts the whole input; with a replacement, bytes that do not convert are
// replaced (and skipped), otherwise the conversion fails.
std::optional<std::string> Iconv(const std::string& in, const char* from, const char* to,
                                 const std::string* replacement, size_t inUnit) {
    // inUnit is how many input bytes one unconvertible unit spans: 1 for byte encodings, 2 for
    // UTF-16, so a skip never splits a code unit.
    iconv_t cd = IconvPool().Take(from, to);
    if (cd == iconv_t(-1))
        return std::nullopt;
    std::string out;
    // Allows four output bytes per input byte plus slack. If that is still too small, iconv stops
    // with E2BIG, the part written is kept, and the loop goes round with the buffer emptied.
    std::vector<char> buf(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    bool ok = true;
    while (srcLeft > 0) {
        char* dst = buf.data();
        size_t dstLeft = buf.size();
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf.data(), size_t(dst - buf.data()));
        if (r != size_t(-1))
            break;
        if (errno == E2BIG)
            continue;
        if (!replacement) {
            ok = false;
            break;
        }
        // On an invalid or truncated sequence the replacement is written and inUnit bytes are
        // skipped; for example, a lone 82 ending CP932 text becomes one U+FFFD.
        out += *replacement;
        size_t skip = std::min(inUnit, srcLeft);
        src += skip;
        srcLeft -= skip;
    }
    char* dst = buf.data();
    size_t dstLeft = buf.size();
    // Needed before Give: a descriptor left in a shift state would spoil the next borrower's
    // output, and for a stateful target this also writes the closing shift sequence.
    iconv(cd, nullptr, nullptr, &dst, &dstLeft); // also back to the initial state
    out.append(buf.data(), size_t(dst - buf.data()));
    IconvPool().Give(from, to, cd);
    if (!ok)
        return std::nullopt;
    return out;
}

std::u16string FromUtf16Bytes(const std::string& bytes) {
    // An odd trailing byte is dropped; the bytes are copied as they lie, which reads UTF-16LE
    // correctly on a little-endian host.
    std::u16string s(bytes.size() / 2, u'\0');
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

std::string ToUtf16Bytes(const std::u16string& s) {
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

locale_t Utf8Locale() {
    // Created once; if C.UTF-8 is unavailable it is locale_t(0), and MapCase then leaves non-ASCII
    // characters unchanged.
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return loc;
}

bool IsAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

template <typename Map> std::string MapCase(const std::string& text, Map map, char (*ascii)(char)) {
    // ASCII reads the same in every supported code page and maps to ASCII
    // (the locale is C.UTF-8): the common case (entry names, extensions)
    // needs neither conversion nor the locale.
    if (IsAscii(text)) {
        std::string out = text;
        for (char& c : out)
            c = ascii(c);
        return out;
    }
    locale_t loc = Utf8Locale();
    std::u16string wide = AnsiToUtf16(text);
    bool changed = false;
    for (auto& ch : wide) {
        // Surrogate halves are left alone: case maps apply to whole code points, and a lone half
        // has none.
        if (ch >= 0xD800 && ch <= 0xDFFF)
            continue;
        char16_t mapped = loc ? char16_t(map(wint_t(ch), loc)) : ch;
        if (mapped != ch) {
            ch = mapped;
            changed = true;
        }
    }
    // Returning the input itself avoids a round trip through iconv that could alter bytes.
    if (!changed)
        return text;
    std::string back = Utf16ToAnsi(wide);
    // A text that does not survive the round trip keeps its bytes; only its
    // ASCII letters change.
    if (AnsiToUtf16(back) != wide) {
        std::string out = text;
        // Steps by character, so a trail byte that happens to lie below 0x80 is never taken for an
        // ASCII letter.
        for (size_t i = 0; i < out.size(); i += CharLength(out, i)) {
            unsigned char c = out[i];
            if (c < 0x80)
                out[i] = char(map(c, loc) & 0x7F);
        }
        return out;
    }
    return back;
}

} // namespace

TCodePage SystemCodePage() {
    return g_codePage.load();
}

void SetSystemCodePage(TCodePage codePage) {
    g_codePage.store(codePage);
}

TCodePage CodePageOfCurrentLocale() {
    const char* set = nl_langinfo(CODESET);
    // Compared ignoring case; any other code set, including that of an unset locale, maps to
    // UTF-8.
    if (!strcasecmp(set, "SHIFT_JIS") || !strcasecmp(set, "CP932") || !strcasecmp(set, "SJIS"))
        return TCodePage::Cp932;
    if (!strcasecmp(set, "EUC-JP"))
        return TCodePage::EucJp;
    return TCodePage::Utf8;
}

void InitSystemCodePageFromLocale() {
    // Adopts the environment's locale for the whole process before its code set is read.
    setlocale(LC_ALL, "");
    SetSystemCodePage(CodePageOfCurrentLocale());
}

const char* CodePageName(TCodePage codePage) {
    switch (codePage) {
    case TCodePage::Cp932:
        return "CP932";
    case TCodePage::EucJp:
        return "EUC-JP";
    case TCodePage::Utf8:
        break;
    }
    return "UTF-8";
}

size_t CharLength(const std::string& text, size_t index) {
    if (index >= text.size())
        return 1;
    const unsigned char c = text[index];
    size_t len = 1;
    switch (SystemCodePage()) {
    case TCodePage::Cp932:
        // For example, 82 A0 is one two-byte character, while a lone 82 at the end counts as one
        // byte through the min below.
        if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC))
            len = 2;
        break;
    case TCodePage::EucJp:
        if (c == 0x8F)
            len = 3;
        else if (c == 0x8E || (c >= 0xA1 && c <= 0xFE))
            len = 2;
        break;
    case TCodePage::Utf8:
        if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c >= 0xE0 && c <= 0xEF)
            len = 3;
        else if (c >= 0xF0 && c <= 0xF4)
            len = 4;
        // A broken sequence counts byte by byte.
        for (size_t k = 1; k < len; ++k)
            if (index + k >= text.size() ||
                (static_cast<unsigned char>(text[index + k]) & 0xC0) != 0x80)
                return 1;
        break;
    }
    // A lead byte at the very end stands alone, as the system treats it.
    return std::min(len, text.size() - index);
}

TByteType ByteTypeAt(const std::string& text, size_t index) {
    // Walks from the start because a trail byte cannot be told from a lead by its value alone, so
    // the cost grows with index. An index past the end gives Single.
    size_t i = 0;
    while (i < text.size()) {
        size_t len = CharLength(text, i);
        if (index < i + len)
            return len == 1 ? TByteType::Single : (index == i ? TByteType::Lead : TByteType::Trail);
        i += len;
    }
    return TByteType::Single;
}

size_t AnsiFindChar(const std::string& text, char c, size_t from) {
    // The walk starts at 0 even when from is larger, so positions stay on character boundaries.
    // Only single-byte characters match, so a trail byte equal to c is never returned.
    for (size_t i = 0; i < text.size(); i += CharLength(text, i))
        if (i >= from && text[i] == c && CharLength(text, i) == 1)
            return i;
    return std::string::npos;
}

std::string AnsiReplaceChar(const std::string& text, char from, char to) {
    // Most texts hold none: no walk a character at a time for them.
    if (text.find(from) == std::string::npos)
        return text;
    std::string out = text;
    for (size_t i = 0; i < out.size();) {
        size_t len = CharLength(out, i);
        if (len == 1 && out[i] == from)
            out[i] = to;
        i += len;
    }
    return out;
}

bool AnsiEndsText(const std::string& suffix, const std::string& text) {
    if (suffix.size() > text.size())
        return false;
    size_t start = text.size() - suffix.size();
    // A suffix that would start inside a multibyte character cannot be a whole-character ending.
    // An empty suffix makes start equal size, skips this check and matches.
    if (start < text.size() && ByteTypeAt(text, start) == TByteType::Trail)
        return false;
    return AnsiSameText(text.substr(start), suffix);
}

std::string AnsiLowerCase(const std::string& text) {
    return MapCase(
        text, [](wint_t c, locale_t l) { return towlower_l(c, l); }, AsciiLower);
}

std::string AnsiUpperCase(const std::string& text) {
    return MapCase(
        text, [](wint_t c, locale_t l) { return towupper_l(c, l); }, AsciiUpper);
}

int AnsiCompareText(const std::string& a, const std::string& b) {
    // Compares byte by byte, folding only A–Z, and returns -1, 0 or 1; the other path returns
    // compare's result, whose sign alone counts.
    if (IsAscii(a) && IsAscii(b)) {
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            if (AsciiLower(a[i]) != AsciiLower(b[i]))
                return static_cast<unsigned char>(AsciiLower(a[i])) <
                               static_cast<unsigned char>(AsciiLower(b[i]))
                           ? -1
                           : 1;
        return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
    }
    // Orders by the lowered bytes in the system code page, so the order of non-ASCII texts depends
    // on that page.
    return AnsiLowerCase(a).compare(AnsiLowerCase(b));
}

bool AnsiSameText(const std::string& a, const std::string& b) {
    return AnsiCompareText(a, b) == 0;
}

std::u16string AnsiToUtf16(const std::string& text) {
    // U+FFFD as UTF-16 bytes; unconvertible input is replaced one byte at a time, and an
    // unavailable converter yields an empty string.
    static const std::string replacement = ToUtf16Bytes(u"\uFFFD");
    auto bytes = Iconv(text, CodePageName(SystemCodePage()), "UTF-16LE", &replacement, 1);
    return bytes ? FromUtf16Bytes(*bytes) : std::u16string();
}

std::string Utf16ToAnsi(const std::u16string& text) {
    static const std::string replacement = "?";
    // Each UTF-16 unit that does not convert becomes one '?'.
    auto bytes =
        Iconv(ToUtf16Bytes(text), "UTF-16LE", CodePageName(SystemCodePage()), &replacement, 2);
    return bytes ? *bytes : std::string();
}

bool IsValidUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80                   ? 1
                        : (c >= 0xC2 && c <= 0xDF) ? 2
                        : (c >= 0xE0 && c <= 0xEF) ? 3
                        : (c >= 0xF0 && c <= 0xF4) ? 4
                                                   : 0;
        // Lead bytes C0, C1 and F5–FF get length 0 and fail, as does a sequence cut off by the end
        // of the text.
        if (length == 0 || i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        if (length >= 3) {
            unsigned char next = static_cast<unsigned char>(text[i + 1]);
            // Overlong forms, UTF-16 surrogates and code points beyond U+10FFFF.
            if ((c == 0xE0 && next < 0xA0) || (c == 0xED && next >= 0xA0) ||
                (c == 0xF0 && next < 0x90) || (c == 0xF4 && next >= 0x90))
                return false;
        }
        i += length;
    }
    return true;
}

std::optional<std::u16string> Utf8ToUtf16(const std::string& text) {
    // No replacement is given, so any invalid byte makes the whole result nullopt.
    auto bytes = Iconv(text, "UTF-8", "UTF-16LE", nullptr, 1);
    if (!bytes)
        return std::nullopt;
    return FromUtf16Bytes(*bytes);
}

std::string Utf16ToUtf8(const std::u16string& text) {
    static const std::string replacement = "\xEF\xBF\xBD";
    auto bytes = Iconv(ToUtf16Bytes(text), "UTF-16LE", "UTF-8", &replacement, 2);
    return bytes ? *bytes : std::string();
}

std::optional<std::string> ConvertCharset(const std::string& text, const char* from,
                                          const char* to) {
    // Nullopt when iconv knows either name not, or when the text holds anything that does not
    // convert.
    return Iconv(text, from, to, nullptr, 1);
}

std::string IconvCharsetName(const std::string& httpCharset) {
    // Compared ignoring case; any other name passes to iconv unchanged.
    if (AnsiSameText(httpCharset, "Shift_JIS"))
        return "CP932";
    if (AnsiSameText(httpCharset, "EUC-KR"))
        return "CP949";
    return httpCharset;
}
