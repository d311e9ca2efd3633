/*
 * Tests the functions that classify a request's Host header and judge access from it together with
 * the browser's fetch metadata. ParseRequestHost gives a TRequestHost of kind Loopback, Site (with
 * its label in lower case) or Foreign. JudgeAccess combines that host, a TFetchMetadata of site,
 * mode and destination, and the site a path belongs to into Serve, Refuse or Relocate.
 * MayOpenOnDemand decides from the same inputs whether a request may open an archive, and
 * SiteOrigin builds the origin URL of a site.
 */
#include <gtest/gtest.h>

#include "http/SiaOriginPolicy.h"

namespace {

using TKind = TRequestHost::TKind;

TEST(OriginPolicy, HostNamesLoopbackSiteOrForeign) {
    struct {
        const char* Host;
        TKind Kind;
        const char* Label;
    } cases[] = {
        {"localhost", TKind::Loopback, ""},
        {"LocalHost:8080", TKind::Loopback, ""},
        {"127.0.0.1:80", TKind::Loopback, ""},
        {"[::1]", TKind::Loopback, ""},
        {"[::1]:8080", TKind::Loopback, ""},
        {"python-docs.localhost:8080", TKind::Site, "python-docs"},
        {"Python-Docs.LOCALHOST", TKind::Site, "python-docs"},
        {"x--e69687.e69687.localhost", TKind::Site, "x--e69687.e69687"},
        {"", TKind::Foreign, ""},
        {"evil.example", TKind::Foreign, ""},
        {"localhost.evil.example", TKind::Foreign, ""},
        {"127.0.0.1.nip.io", TKind::Foreign, ""},
        {"localhost:", TKind::Foreign, ""},
        {"localhost:80x", TKind::Foreign, ""},
        {"127.0.0.2", TKind::Foreign, ""},
        {"[::1]x", TKind::Foreign, ""},
        {".localhost", TKind::Foreign, ""},
        {"a..b.localhost", TKind::Foreign, ""},
        {"a_b.localhost", TKind::Foreign, ""},
        {"evil.example/.localhost", TKind::Foreign, ""},
    };
    for (const auto& c : cases) {
        const TRequestHost host = ParseRequestHost(c.Host);
        EXPECT_EQ(host.Kind, c.Kind) << c.Host;
        EXPECT_EQ(host.Label, c.Label) << c.Host;
    }
}

// Every combination the browser sends, for a path of site "a" asked of the
// origin of a, of b and of localhost, and for what belongs to no site.
TEST(OriginPolicy, ASiteServesItsOwnPagesAndTopLevelNavigationsOnly) {
    // The triples use the value sets of the Sec-Fetch-Site, Sec-Fetch-Mode and Sec-Fetch-Dest
    // request headers; none, with all fields empty, stands for a client that sends no such
    // metadata.
    const TRequestHost siteA = ParseRequestHost("a.localhost:8080");
    const TRequestHost siteB = ParseRequestHost("b.localhost:8080");
    const TRequestHost loopback = ParseRequestHost("localhost:8080");
    const TFetchMetadata none{}, typed{"none", "navigate", "document"},
        ownFetch{"same-origin", "cors", "empty"}, ownScript{"same-origin", "no-cors", "script"},
        ownFrame{"same-origin", "navigate", "iframe"},
        ownLink{"same-origin", "navigate", "document"},
        otherScript{"cross-site", "no-cors", "script"}, otherFetch{"cross-site", "cors", "empty"},
        otherFrame{"cross-site", "navigate", "iframe"},
        otherLink{"cross-site", "navigate", "document"},
        portScript{"same-site", "no-cors", "script"};
    // Each row gives the host asked, the metadata sent, the site the path belongs to (empty for no
    // site) and the verdict expected.
    struct {
        const TRequestHost& Host;
        const TFetchMetadata& Fetch;
        const char* Site;
        TAccess Access;
    } cases[] = {
        // On its own origin: its pages, the user, any top-level navigation.
        {siteA, ownFetch, "a", TAccess::Serve},
        {siteA, ownScript, "a", TAccess::Serve},
        {siteA, ownFrame, "a", TAccess::Serve},
        {siteA, typed, "a", TAccess::Serve},
        {siteA, none, "a", TAccess::Serve},
        {siteA, otherLink, "a", TAccess::Serve},
        {siteA, otherScript, "a", TAccess::Refuse},
        {siteA, otherFetch, "a", TAccess::Refuse},
        {siteA, otherFrame, "a", TAccess::Refuse},
        {siteA, portScript, "a", TAccess::Refuse},
        // A page of b naming a's path on b's origin: only a navigation,
        // and that goes to a's origin.
        {siteB, ownFetch, "a", TAccess::Refuse},
        {siteB, ownScript, "a", TAccess::Refuse},
        {siteB, ownFrame, "a", TAccess::Refuse},
        {siteB, ownLink, "a", TAccess::Relocate},
        {siteB, none, "a", TAccess::Relocate},
        // The program's own URLs: browsers go on to the site's origin;
        // clients that are no browser are answered.
        {loopback, typed, "a", TAccess::Relocate},
        {loopback, otherLink, "a", TAccess::Relocate},
        {loopback, ownFetch, "a", TAccess::Refuse},
        {loopback, otherScript, "a", TAccess::Refuse},
        {loopback, otherFrame, "a", TAccess::Refuse},
        {loopback, none, "a", TAccess::Serve},
        // The list of sites (and paths of no site) live on localhost.
        {loopback, typed, "", TAccess::Serve},
        {loopback, ownLink, "", TAccess::Serve},
        {loopback, otherLink, "", TAccess::Serve},
        {loopback, otherFetch, "", TAccess::Refuse},
        {loopback, portScript, "", TAccess::Refuse},
        {siteA, ownFetch, "", TAccess::Refuse},
        {siteA, ownFrame, "", TAccess::Refuse},
        {siteA, ownLink, "", TAccess::Relocate},
        // A foreign name is nobody's.
        {ParseRequestHost("evil.example"), none, "", TAccess::Refuse},
    };
    // Host and metadata are printed with each failure, since the rows have no names.
    for (const auto& c : cases)
        EXPECT_EQ(JudgeAccess(c.Host, c.Fetch, c.Site), c.Access)
            << "host " << c.Host.Label << " site " << c.Fetch.Site << " mode " << c.Fetch.Mode
            << " dest " << c.Fetch.Dest << " for site " << c.Site;
}

// On loopback, no metadata, a user's own navigation and a same-origin document navigation may open
// an archive. A site host allows only the user's own navigation. Cross-site navigations, frames,
// images, fetches and any foreign host may not.
TEST(OriginPolicy, OnlyTheUsersNavigationsOpenArchives) {
    const TRequestHost loopback = ParseRequestHost("localhost");
    const TRequestHost site = ParseRequestHost("a.localhost");
    EXPECT_TRUE(MayOpenOnDemand(loopback, {}));
    EXPECT_TRUE(MayOpenOnDemand(loopback, {"none", "navigate", "document"}));
    EXPECT_TRUE(MayOpenOnDemand(site, {"none", "navigate", "document"}));
    EXPECT_TRUE(MayOpenOnDemand(loopback, {"same-origin", "navigate", "document"}));
    EXPECT_FALSE(MayOpenOnDemand(site, {"same-origin", "navigate", "document"}));
    EXPECT_FALSE(MayOpenOnDemand(loopback, {"cross-site", "navigate", "document"}));
    EXPECT_FALSE(MayOpenOnDemand(loopback, {"same-origin", "navigate", "iframe"}));
    EXPECT_FALSE(MayOpenOnDemand(loopback, {"none", "no-cors", "image"}));
    EXPECT_FALSE(MayOpenOnDemand(site, {"same-origin", "cors", "empty"}));
    EXPECT_FALSE(MayOpenOnDemand(ParseRequestHost("evil.example"), {}));
}

TEST(OriginPolicy, OriginsLeaveOutPort80) {
    // Port 80 is left out of the origin, any other port follows a colon, and an empty label gives
    // plain localhost.
    EXPECT_EQ(SiteOrigin("", 80), "http://localhost");
    EXPECT_EQ(SiteOrigin("a", 80), "http://a.localhost");
    EXPECT_EQ(SiteOrigin("x--e6.b", 8080), "http://x--e6.b.localhost:8080");
}

} // namespace
