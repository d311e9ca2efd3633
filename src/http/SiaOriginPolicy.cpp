#include "http/SiaOriginPolicy.h"

#include "platform/CodePage.h"

namespace {

constexpr const char* SiteDomain = ".localhost";

bool IsPortSuffix(const std::string& text) {
    if (text.empty())
        return true;
    if (text[0] != ':' || text.size() == 1)
        return false;
    for (size_t i = 1; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// A host name below localhost whose labels are letters, digits and hyphens.
bool IsSiteName(const std::string& name) {
    if (name.empty() || name.front() == '.' || name.back() == '.' ||
        name.find("..") != std::string::npos)
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
            return false;
    return true;
}

bool IsTopLevelNavigation(const TFetchMetadata& fetch) {
    return fetch.Mode == "navigate" && fetch.Dest == "document";
}

bool FromBrowser(const TFetchMetadata& fetch) {
    return !fetch.Site.empty() || !fetch.Mode.empty() || !fetch.Dest.empty();
}

} // namespace

TRequestHost ParseRequestHost(const std::string& host) {
    const std::string lower = AnsiLowerCase(host);
    // The port, when there is one, follows the last ':' after any ']'.
    const size_t bracket = lower.rfind(']');
    size_t colon = lower.rfind(':');
    if (colon != std::string::npos && bracket != std::string::npos && colon < bracket)
        colon = std::string::npos;
    const std::string name = lower.substr(0, colon);
    TRequestHost parsed;
    if (colon != std::string::npos && !IsPortSuffix(lower.substr(colon)))
        return parsed;
    if (name == "localhost" || name == "127.0.0.1" || name == "[::1]") {
        parsed.Kind = TRequestHost::TKind::Loopback;
        return parsed;
    }
    const std::string domain = SiteDomain;
    if (name.size() > domain.size() &&
        name.compare(name.size() - domain.size(), domain.size(), domain) == 0 &&
        IsSiteName(name.substr(0, name.size() - domain.size()))) {
        parsed.Kind = TRequestHost::TKind::Site;
        parsed.Label = name.substr(0, name.size() - domain.size());
    }
    return parsed;
}

TAccess JudgeAccess(const TRequestHost& host, const TFetchMetadata& fetch,
                    const std::string& site) {
    if (host.Kind == TRequestHost::TKind::Foreign)
        return TAccess::Refuse;
    const bool browser = FromBrowser(fetch);
    if (host.Label == site) {
        // The site's own pages, and what the user asked for directly.
        if (!browser || fetch.Site == "same-origin" || fetch.Site == "none")
            return TAccess::Serve;
        // Another origin may send the user here, but not embed or read us.
        return IsTopLevelNavigation(fetch) ? TAccess::Serve : TAccess::Refuse;
    }
    // Asked of another origin than its own: a page there (or a page that
    // named our path on its own origin) must not get it.
    if (!browser)
        return host.Kind == TRequestHost::TKind::Loopback ? TAccess::Serve : TAccess::Relocate;
    return IsTopLevelNavigation(fetch) ? TAccess::Relocate : TAccess::Refuse;
}

bool MayOpenOnDemand(const TRequestHost& host, const TFetchMetadata& fetch) {
    if (host.Kind == TRequestHost::TKind::Foreign)
        return false;
    if (!FromBrowser(fetch))
        return true;
    // A link of the list of sites is the one page of the loopback origin.
    return IsTopLevelNavigation(fetch) &&
           (fetch.Site == "none" ||
            (fetch.Site == "same-origin" && host.Kind == TRequestHost::TKind::Loopback));
}

std::string SiteOrigin(const std::string& site, int port) {
    std::string origin = "http://";
    origin += site.empty() ? "localhost" : site + SiteDomain;
    if (port != 80) {
        origin += ':';
        origin += std::to_string(port);
    }
    return origin;
}
