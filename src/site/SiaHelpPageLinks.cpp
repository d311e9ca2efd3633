#include "site/SiaHelpPageLinks.h"

#include <cctype>
#include <vector>

#include "site/SiaMarkup.h"
#include "site/SiaUtils.h"

namespace {

// Longest first: "its:" ends "ms-its:" too.
constexpr const char* kSchemes[] = {"mk:@msitstore:", "ms-its:", "its:"};

char Lower(char c) {
    return char(std::tolower(static_cast<unsigned char>(c)));
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

// Where the help scheme whose colon is at colon starts; npos when none ends
// there. Colons are rare in a page, the letters of the schemes are not.
size_t SchemeStart(const std::string& page, size_t colon) {
    for (const char* scheme : kSchemes) {
        const size_t length = std::char_traits<char>::length(scheme) - 1;
        if (colon < length)
            continue;
        size_t i = 0;
        while (i < length && Lower(page[colon - length + i]) == scheme[i])
            ++i;
        if (i == length)
            return colon - length;
    }
    return std::string::npos;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The lower-cased name or dotted expression ("href", "window.location")
// that ends at end, spaces before end passed over.
std::string WordBefore(const std::string& page, size_t end) {
    while (end > 0 && IsSpace(page[end - 1]))
        --end;
    size_t start = end;
    while (start > 0) {
        const char c = page[start - 1];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-' &&
            c != ':')
            break;
        --start;
    }
    std::string word = page.substr(start, end - start);
    for (char& c : word)
        c = Lower(c);
    return word;
}

// Whether the value whose opening (its quote, or its first character when it
// has none) is at opening is a link: an href or src attribute's value, a
// location set, or what window.open and location.assign or replace are given.
bool IsLinkValue(const std::string& page, size_t opening) {
    size_t at = opening;
    while (at > 0 && IsSpace(page[at - 1]))
        --at;
    if (at == 0)
        return false;
    const char sign = page[at - 1];
    if (sign == '(') {
        const std::string callee = WordBefore(page, at - 1);
        return callee == "open" || EndsWith(callee, ".open") || EndsWith(callee, ".assign") ||
               EndsWith(callee, ".replace");
    }
    // Not a comparison (==, !=, <=, >=).
    if (sign != '=' || (at >= 2 && std::string("=!<>").find(page[at - 2]) != std::string::npos))
        return false;
    const std::string name = WordBefore(page, at - 1);
    return name == "href" || name == "src" || name == "location" || EndsWith(name, ".location") ||
           EndsWith(name, ".href");
}

// Where the fragment of a help link starts ('#' after the "::" that ends the
// file's name, not one of a character reference), npos without one.
size_t FragmentOf(const std::string& link) {
    size_t hash = link.find("::");
    while ((hash = link.find('#', hash)) != std::string::npos && hash > 0 && link[hash - 1] == '&')
        ++hash;
    return hash;
}

std::vector<std::string> Split(const std::string& path) {
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        const size_t slash = path.find('/', start);
        parts.push_back(path.substr(start, slash - start));
        if (slash == std::string::npos)
            return parts;
        start = slash + 1;
    }
}

} // namespace

std::string RelativeEntryUrl(const std::string& from, const std::string& target) {
    std::vector<std::string> folders = Split(from);
    folders.pop_back(); // the page's own name
    const std::vector<std::string> parts = Split(target);
    size_t common = 0;
    while (common < folders.size() && common + 1 < parts.size() && folders[common] == parts[common])
        ++common;
    std::string rest;
    for (size_t i = common; i < parts.size(); ++i)
        rest += (i > common ? "/" : "") + parts[i];
    std::string url;
    for (size_t i = common; i < folders.size(); ++i)
        url += "../";
    for (char c : EncodeUrlPath(rest)) {
        if (c == '\'')
            url += "%27";
        else
            url += c;
    }
    return url;
}

std::optional<std::string> RewriteHelpLinks(const std::string& page, const std::string& pagePath,
                                            const THelpLinkResolver& resolve) {
    std::string out;
    size_t copied = 0;
    for (size_t colon = page.find(':'); colon != std::string::npos;
         colon = page.find(':', colon + 1)) {
        const size_t at = SchemeStart(page, colon);
        if (at == std::string::npos)
            continue;
        const char before = at > 0 ? page[at - 1] : '\0';
        const bool quoted = before == '"' || before == '\'';
        size_t end = at;
        if (quoted)
            end = page.find(before, at);
        else
            while (end < page.size() && !IsSpace(page[end]) && page[end] != '>')
                ++end;
        if (end == std::string::npos)
            break;
        if (!IsLinkValue(page, quoted ? at - 1 : at))
            continue;
        const std::string link = page.substr(at, end - at);
        const std::string target = resolve(DecodeReferences(link));
        if (!target.empty()) {
            out.append(page, copied, at - copied);
            out += RelativeEntryUrl(pagePath, target);
            if (const size_t fragment = FragmentOf(link); fragment != std::string::npos)
                out.append(link, fragment);
            copied = end;
        }
        colon = end;
    }
    if (copied == 0)
        return std::nullopt;
    out.append(page, copied);
    return out;
}
