// Which page may ask for what. Every open archive is a site served from an
// origin of its own, http://<label>.localhost:<port> (browsers take every
// name below localhost for the loopback address), so that the browser's
// same-origin policy keeps one archive's pages from reading another's
// responses, frames and windows. What that policy lets pass between origins
// (scripts, images, frames, navigations) is judged here by what the browser
// says of each request (Fetch Metadata): a site's files go to its own pages
// and to top-level navigations from anywhere; the list of sites and the
// opening of an archive on demand to the user alone. The program's own URLs
// (http://localhost:<port>/<name>/...) keep working: a browser navigating to
// one is sent on to the site's origin, and a client that is no browser (it
// sends no Fetch Metadata and keeps no origins apart) is answered there.
#pragma once

#include <string>

// What a request's Host header names.
struct TRequestHost {
    enum class TKind {
        Loopback, // localhost, 127.0.0.1 or [::1], with or without a port
        Site,     // <label>.localhost: the origin of one site
        Foreign,  // any other name: perhaps a foreign site rebound to 127.0.0.1
    };
    TKind Kind = TKind::Foreign;
    std::string Label; // Site: the name part, in lower case
};
TRequestHost ParseRequestHost(const std::string& host);

// The request's Sec-Fetch-* headers; all empty from a client that is no
// browser.
struct TFetchMetadata {
    std::string Site; // same-origin, same-site, cross-site or none
    std::string Mode; // navigate, cors, no-cors, same-origin, websocket
    std::string Dest; // document, iframe, script, image, empty, ...
};

enum class TAccess {
    Serve,    // answer it
    Refuse,   // 403
    Relocate, // a navigation to the right origin: redirect to the same path there
};

// What to do with a request asking host for something that belongs to site
// (a site label; empty for what belongs to no site: the list of sites, a path
// that names nothing).
TAccess JudgeAccess(const TRequestHost& host, const TFetchMetadata& fetch, const std::string& site);

// Whether the request may make the program open an archive (a full-path
// URL's): a top-level navigation the user made (typed, a bookmark, a link of
// the list of sites), or a client that is no browser; never a sub-resource,
// a fetch, a frame, nor a navigation started by a site's page.
bool MayOpenOnDemand(const TRequestHost& host, const TFetchMetadata& fetch);

// "http://<site>.localhost:<port>", or "http://localhost:<port>" for no
// site; the port is left out when it is 80.
std::string SiteOrigin(const std::string& site, int port);
