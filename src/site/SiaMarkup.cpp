/*
 * A lenient tag scanner for HTML and XML text, with the decoding of character references and
 * percent escapes. ScanTags yields each start or end tag in document order with a lowercased local
 * name and its attributes, skipping comments, CDATA sections, declarations and processing
 * instructions; it checks no nesting, so callers match tags by name themselves.
 */
#include "site/SiaMarkup.h"

#include <cctype>
#include <cstdlib>

namespace {

std::string Lower(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "opf:Package" becomes "package".
std::string LocalName(const std::string& name) {
    const size_t colon = name.rfind(':');
    return Lower(colon == std::string::npos ? name : name.substr(colon + 1));
}

bool IsNameChar(char c) {
    return !std::isspace(static_cast<unsigned char>(c)) && c != '=' && c != '>' && c != '/' &&
           c != '"' && c != '\'';
}

} // namespace

std::string DecodeReferences(const std::string& text) {
    static const std::map<std::string, char> named = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t end = text[i] == '&' ? text.find(';', i) : std::string::npos;
        // A '&' with no ';' within ten characters is plain text, and copying goes on from the next
        // character.
        if (end == std::string::npos || end - i > 10) {
            out += text[i];
            continue;
        }
        const std::string body = text.substr(i + 1, end - i - 1);
        long code = -1;
        if (body.size() > 1 && body[0] == '#') {
            const bool hex = body[1] == 'x' || body[1] == 'X';
            char* stop = nullptr;
            // "&#x41;" and "&#65;" both give 65; strtol must consume the whole body, so "&#65x;"
            // is left alone.
            code = std::strtol(body.c_str() + (hex ? 2 : 1), &stop, hex ? 16 : 10);
            if (*stop != '\0')
                code = -1;
        } else if (const auto found = named.find(Lower(body)); found != named.end()) {
            code = found->second;
        }
        // Only ASCII results are substituted: "&#233;", "&#0;", negatives and unknown names such
        // as "&eacute;" stay unchanged. Named references match in any case.
        if (code > 0 && code < 0x80) {
            out += char(code);
            i = end;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string TMarkupTag::Attribute(const std::string& name) const {
    // Names are stored lowercased, so name must be lowercase; a missing attribute and an empty one
    // both give empty.
    const auto found = Attributes.find(name);
    return found == Attributes.end() ? std::string() : found->second;
}

std::vector<TMarkupTag> ScanTags(const std::string& text) {
    std::vector<TMarkupTag> tags;
    size_t i = 0;
    auto skipPast = [&](const char* terminator) {
        const size_t end = text.find(terminator, i);
        i = end == std::string::npos ? text.size()
                                     : end + std::char_traits<char>::length(terminator);
    };
    while ((i = text.find('<', i)) != std::string::npos) {
        // Comments and CDATA are tested before the generic "<!" case so that a '>' inside them
        // does not end the skip early.
        if (text.compare(i, 4, "<!--") == 0) {
            skipPast("-->");
            continue;
        }
        if (text.compare(i, 9, "<![CDATA[") == 0) {
            skipPast("]]>");
            continue;
        }
        if (i + 1 < text.size() && (text[i + 1] == '!' || text[i + 1] == '?')) {
            skipPast(">");
            continue;
        }
        ++i;
        TMarkupTag tag;
        const bool closing = i < text.size() && text[i] == '/';
        if (closing)
            ++i;
        const size_t nameStart = i;
        while (i < text.size() && IsNameChar(text[i]))
            ++i;
        // i has already passed the '<', so scanning resumes after it.
        if (i == nameStart)
            continue; // a lone '<' in text
        tag.Name = closing ? "/" : "";
        tag.Name += LocalName(text.substr(nameStart, i - nameStart));
        // Closing tags get attributes parsed too; a tag with no '>' runs to the end of the text
        // and is still returned.
        while (i < text.size() && text[i] != '>') {
            // Whitespace, the '/' of a self-closing tag and stray quotes or '=' are passed over.
            if (!IsNameChar(text[i])) {
                ++i;
                continue;
            }
            const size_t attrStart = i;
            while (i < text.size() && IsNameChar(text[i]))
                ++i;
            const std::string name = LocalName(text.substr(attrStart, i - attrStart));
            while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
                ++i;
            std::string value;
            // An attribute without '=' gets an empty value.
            if (i < text.size() && text[i] == '=') {
                ++i;
                while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
                    ++i;
                if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
                    const char quote = text[i++];
                    const size_t end = text.find(quote, i);
                    // A quoted value may hold '>'; an unclosed quote takes the rest of the text.
                    value = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
                    i = end == std::string::npos ? text.size() : end + 1;
                } else {
                    const size_t valueStart = i;
                    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) &&
                           text[i] != '>')
                        ++i;
                    value = text.substr(valueStart, i - valueStart);
                }
            }
            tag.Attributes.emplace(name, DecodeReferences(value));
        }
        tags.push_back(std::move(tag));
    }
    return tags;
}

std::string PercentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            // "%2F" becomes '/'; a '%' not followed by two hex digits is copied as is.
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}
