/*
 * Matches names against wildcard patterns one character at a time, a character being the bytes
 * CharLength gives for it, so a multi-byte character is compared whole and only a single-byte '*',
 * '?' or '[' acts as a wildcard. MatchWildcard starts the recursive Match at the start of both
 * strings, each '*' tries every character boundary of the rest of the name, and ParseSet reads a
 * set again each time it is tried. WildcardLiteral walks a pattern the same way to tell whether it
 * can match only one name.
 */
#include "Wildcard.h"

#include "platform/CodePage.h"

namespace {

std::string CharAt(const std::string& text, size_t index) {
    return text.substr(index, CharLength(text, index));
}

// Matches the set that starts at pattern[p] == '[' against one character;
// end receives the position after ']'. False for an unterminated set.
bool ParseSet(const std::string& pattern, size_t p, const std::string& c, bool& matched,
              size_t& end) {
    size_t i = p + 1;
    bool negate = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negate)
        ++i;
    matched = false;
    bool first = true;
    // The first character after '[' or after a negation is always a member, so "[]a]" holds ']'
    // and 'a', and "[[]" holds just '['.
    while (i < pattern.size() && (first || pattern[i] != ']')) {
        first = false;
        std::string low = CharAt(pattern, i);
        i += low.size();
        std::string high = low;
        // A '-' makes a range only when a character other than ']' follows it, so in "[a-]" the
        // '-' is read as a member of its own on the next pass.
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
            high = CharAt(pattern, i + 1);
            i += 1 + high.size();
        }
        // Ranges compare single-byte characters only; with a multi-byte end, only the low end
        // itself matches.
        if (c == low ||
            (low.size() == 1 && high.size() == 1 && c.size() == 1 && c >= low && c <= high))
            matched = true;
    }
    if (i >= pattern.size())
        return false;
    matched = matched != negate;
    end = i + 1;
    return true;
}

bool Match(const std::string& pattern, size_t p, const std::string& name, size_t n, bool withSets) {
    while (p < pattern.size()) {
        char pc = pattern[p];
        if (pc == '*' && CharLength(pattern, p) == 1) {
            // A run of '*' acts as one, and a trailing run matches whatever is left.
            while (p < pattern.size() && pattern[p] == '*')
                ++p;
            if (p == pattern.size())
                return true;
            // Tries the rest of the pattern at each character boundary from n to the end of the
            // name, the end included so that '*' can match nothing.
            for (size_t k = n; k <= name.size(); k += (k < name.size() ? CharLength(name, k) : 1))
                if (Match(pattern, p, name, k, withSets))
                    return true;
            return false;
        }
        if (n >= name.size())
            return false;
        std::string c = CharAt(name, n);
        if (pc == '?' && CharLength(pattern, p) == 1) {
            ++p;
        } else if (withSets && pc == '[' && CharLength(pattern, p) == 1) {
            bool matched = false;
            size_t end = 0;
            if (ParseSet(pattern, p, c, matched, end)) {
                if (!matched)
                    return false;
                p = end;
            } else {
                // An unterminated set leaves its '[' a literal character.
                if (c != "[")
                    return false;
                ++p;
            }
        } else {
            std::string want = CharAt(pattern, p);
            if (want != c)
                return false;
            p += want.size();
        }
        n += c.size();
    }
    return n == name.size();
}

} // namespace

bool MatchWildcard(const std::string& pattern, const std::string& name, bool withSets) {
    return Match(pattern, 0, name, 0, withSets);
}

std::optional<std::string> WildcardLiteral(const std::string& pattern, bool withSets) {
    std::string literal;
    for (size_t p = 0; p < pattern.size();) {
        const size_t length = CharLength(pattern, p);
        const char pc = pattern[p];
        if (length == 1 && (pc == '*' || pc == '?'))
            return std::nullopt;
        if (withSets && length == 1 && pc == '[') {
            // Only "[c]"; a negation, a range or an open set is left to matching.
            const size_t c = p + 1;
            // For example, "a[*]b" with sets yields "a*b", while "[!x]" and "[a-z]" yield none.
            if (c >= pattern.size() || pattern[c] == '!' || pattern[c] == '^')
                return std::nullopt;
            const size_t end = c + CharLength(pattern, c);
            if (end >= pattern.size() || pattern[end] != ']')
                return std::nullopt;
            literal.append(pattern, c, end - c);
            p = end + 1;
            continue;
        }
        literal.append(pattern, p, length);
        p += length;
    }
    return literal;
}
