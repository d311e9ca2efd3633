/*
 * Parses a Range header in two steps. Parse turns the text into one of three forms (first-last,
 * first-, -suffix) or marks it Invalid, and Resolve makes a parsed form concrete against the
 * file's size. A range that is parsed but not yet resolved still reports Kind Invalid; FParsed,
 * not FKind, tells Resolve that there is work to do.
 */
#include "http/SiaByteRange.h"

#include <limits>

#include "http/SiaRequestPath.h"

namespace {

// Decimal digits only; false for nothing, anything else or an overflow.
bool ParseNumber(const std::string& text, uint64_t& value) {
    if (text.empty())
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const uint64_t digit = uint64_t(c - '0');
        // Rejects the digit before value * 10 + digit could pass the largest uint64_t.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

bool StartsWithBytesUnit(const std::string& text) {
    static const std::string unit = "bytes=";
    if (text.size() < unit.size())
        return false;
    for (size_t i = 0; i < unit.size(); ++i)
        if ((text[i] | 0x20) != unit[i])
            return false;
    return true;
}

} // namespace

TByteRange TByteRange::Parse(const std::string& header) {
    TByteRange range;
    const std::string text = TrimHeaderValue(header);
    if (text.empty())
        return range;
    // From here on, every early return leaves the header Invalid, which is answered with the whole
    // file.
    range.FKind = TKind::Invalid;
    if (!StartsWithBytesUnit(text))
        return range;
    const std::string spec = TrimHeaderValue(text.substr(6));
    if (spec.find(',') != std::string::npos) // several ranges: the whole file
        return range;
    const size_t dash = spec.find('-');
    if (dash == std::string::npos)
        return range;
    const std::string first = TrimHeaderValue(spec.substr(0, dash));
    const std::string last = TrimHeaderValue(spec.substr(dash + 1));
    if (first.empty()) {
        if (!ParseNumber(last, range.FLast))
            return range;
        range.FForm = TForm::Suffix;
    } else if (last.empty()) {
        if (!ParseNumber(first, range.FFirst))
            return range;
        range.FForm = TForm::From;
    } else {
        // For example, bytes=500-499 is Invalid, while 500-500 is one byte.
        if (!ParseNumber(first, range.FFirst) || !ParseNumber(last, range.FLast) ||
            range.FLast < range.FFirst)
            return range;
        range.FForm = TForm::FromTo;
    }
    range.FParsed = true;
    return range;
}

TByteRange TByteRange::Resolve(uint64_t size) const {
    if (!FParsed)
        return *this;
    TByteRange resolved;
    resolved.FKind = TKind::Unsatisfiable;
    switch (FForm) {
    // For a size of 1000, -300 gives 700..999 and -2000 gives 0..999.
    case TForm::Suffix: // the last n bytes; -0 asks for nothing
        if (FLast == 0 || size == 0)
            return resolved;
        resolved.FFirst = FLast >= size ? 0 : size - FLast;
        resolved.FLast = size - 1;
        break;
    // For a size of 1000, 500- gives 500..999 and 1000- is Unsatisfiable.
    case TForm::From:
        if (FFirst >= size)
            return resolved;
        resolved.FFirst = FFirst;
        resolved.FLast = size - 1;
        break;
    case TForm::FromTo:
        // For a size of 1000, 0-4999 is cut to 0..999 and 1000-1200 is Unsatisfiable.
        if (FFirst >= size)
            return resolved;
        resolved.FFirst = FFirst;
        resolved.FLast = FLast >= size ? size - 1 : FLast;
        break;
    }
    resolved.FKind = TKind::Satisfiable;
    return resolved;
}
