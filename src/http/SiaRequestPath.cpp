/*
 * Converts between request targets, document paths and URLs: UnescapeDocument undoes percent
 * escapes, DecodeRequestPath runs each UTF-8 segment of a path through the code-page converters,
 * EscapeDocument escapes a path for a link, and the remaining helpers trim header values and
 * escape HTML.
 */
#include "http/SiaRequestPath.h"

#include "http/SiaHttpServer.h"
#include "http/jconvex.h"
#include "platform/CodePage.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string UnescapeDocument(const std::string& target, bool plusIsSpace) {
    std::string out;
    for (size_t i = 0; i < target.size(); ++i) {
        const char c = target[i];
        // Digits are read only for a '%' with two bytes after it; otherwise they stay -1, so
        // "100%" and "%zz" keep their '%'.
        const int high = c == '%' && i + 1 < target.size() ? HexValue(target[i + 1]) : -1;
        const int low = c == '%' && i + 2 < target.size() ? HexValue(target[i + 2]) : -1;
        if (c == '+' && plusIsSpace) {
            out += ' ';
        } else if (high < 0 || low < 0) {
            out += c; // a '%' that starts no escape is a '%'
        } else {
            // %00 adds nothing but still skips its digits: "a%00b" gives "ab".
            if ((high | low) != 0)
                out += static_cast<char>(high * 16 + low);
            i += 2;
        }
    }
    return out;
}

std::string EscapeDocument(const std::string& path) {
    static const char digits[] = "0123456789ABCDEF";
    static const std::string kept = "/-._~!$&'()*,;=:@";
    std::string out;
    // unsigned char keeps c >> 4 within 0..15: the byte 0x82 becomes %82.
    for (unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            kept.find(char(c)) != std::string::npos) {
            out += char(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string TrimHeaderValue(const std::string& value) {
    const size_t begin = value.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    return value.substr(begin, value.find_last_not_of(" \t") + 1 - begin);
}

std::string HtmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Any segment that DetectCode does not class as UTF-8 is returned unchanged.
std::string NormalizeSegment(const std::string& piece) {
    switch (DetectCode(piece)) {
    case Utf8SignatureCode:
        return Utf8BomToAnsi(piece);
    case Utf8Code:
        return Utf8ToAnsi(piece);
    default:
        return piece;
    }
}

std::string DecodeRequestPath(const std::string& document) {
    std::string result;
    size_t start = 0;
    // Pieces between slashes are converted one by one, so '/' never reaches the converters; empty
    // pieces are kept, so "/a//b" keeps its leading and doubled slashes.
    for (bool first = true;; first = false) {
        const size_t slash = document.find('/', start);
        const std::string piece = document.substr(start, slash - start);
        // Only the empty text after a final slash ends here: "/a/" stops with "/a", and the slash
        // is added back below.
        if (slash == std::string::npos && piece.empty())
            break;
        if (!first)
            result += '/';
        result += NormalizeSegment(piece);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    if (!document.empty() && document.back() == '/')
        result += '/';
    return result;
}
