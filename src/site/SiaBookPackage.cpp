/*
 * Finds an EPUB's package document and start page in the tag lists from ScanTags, and resolves
 * references inside the book to archive paths. Names arrive lowercased without namespace prefixes,
 * and a missing attribute reads as empty, which these functions treat as absent.
 */
#include "site/SiaBookPackage.h"

#include "site/SiaMarkup.h"

#include <map>
#include <sstream>
#include <vector>

namespace {

// True when token is one of the whitespace-separated words of list, as in properties="nav
// scripted"; "navx" does not count.
bool HasToken(const std::string& list, const std::string& token) {
    std::istringstream words(list);
    std::string word;
    while (words >> word)
        if (word == token)
            return true;
    return false;
}

// The fragment is cut before decoding, so an escaped %23 in a file name stays part of the name.
std::string WithoutFragment(const std::string& href) {
    return PercentDecode(href.substr(0, href.find('#')));
}

} // namespace

std::string BookPackagePath(const std::string& container) {
    std::string first;
    // A rootfile declared as an OPF package wins; otherwise the first rootfile with a full path is
    // used.
    for (const TMarkupTag& tag : ScanTags(container)) {
        if (tag.Name != "rootfile" || tag.Attribute("full-path").empty())
            continue;
        if (tag.Attribute("media-type") == "application/oebps-package+xml")
            return tag.Attribute("full-path");
        if (first.empty())
            first = tag.Attribute("full-path");
    }
    return first;
}

std::string BookStartPage(const std::string& package) {
    const std::vector<TMarkupTag> tags = ScanTags(package);
    bool version3 = false;
    std::map<std::string, std::string> hrefById;
    std::string nav;
    for (const TMarkupTag& tag : tags) {
        if (tag.Name == "package")
            version3 = tag.Attribute("version").rfind("3", 0) == 0;
        else if (tag.Name == "item") {
            // emplace keeps the first item of a repeated id.
            hrefById.emplace(tag.Attribute("id"), tag.Attribute("href"));
            if (nav.empty() && HasToken(tag.Attribute("properties"), "nav"))
                nav = tag.Attribute("href");
        }
    }
    if (version3 && !nav.empty())
        return WithoutFragment(nav);
    // The spine fallback skips itemrefs marked linear="no" and idrefs naming no item or an empty
    // href.
    for (const TMarkupTag& tag : tags) {
        if (tag.Name != "itemref" || tag.Attribute("linear") == "no")
            continue;
        const auto item = hrefById.find(tag.Attribute("idref"));
        if (item != hrefById.end() && !item->second.empty())
            return WithoutFragment(item->second);
    }
    return {};
}

std::string ResolveBookPath(const std::string& basePath, const std::string& reference) {
    std::vector<std::string> parts;
    const size_t slash = basePath.rfind('/');
    std::string joined =
        (slash == std::string::npos ? std::string() : basePath.substr(0, slash + 1)) + reference;
    // A reference starting with '/' counts from the book's top; e.g. "OEBPS/content.opf" with
    // "../x.html" joins to "OEBPS/../x.html" and gives "x.html", while "../../x.html" climbs too
    // far and gives empty.
    if (!reference.empty() && reference[0] == '/')
        joined = reference;
    std::istringstream pieces(joined);
    std::string piece;
    while (std::getline(pieces, piece, '/')) {
        if (piece.empty() || piece == ".")
            continue;
        if (piece == "..") {
            if (parts.empty())
                return {};
            parts.pop_back();
        } else {
            parts.push_back(piece);
        }
    }
    std::string path;
    for (const std::string& part : parts)
        path += (path.empty() ? "" : "/") + part;
    return path;
}
