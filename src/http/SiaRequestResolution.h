// What a request names, decided once by whoever knows the site (the
// controller) and answered by the server: plain values, so the server needs
// no knowledge of archives. A new kind of answer is a new TResolution kind
// and one case in the server's answer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http/SiaContentsPage.h"
#include "http/SiaValidators.h"

// Why a file could not be made ready. Answered 500 with Reason and written
// to the error log once, with LogPath on its path line.
struct TFailure {
    std::string Reason;  // the library's or the system's message, in the code page
    std::string LogPath; // what failed: an archive file and the entry in it
};

// How the preparation of a resolved file ended.
struct TPreparation {
    // Waits: the file is not unpacked yet, and the request is being answered
    // where it may not wait for that (RequestMayWait).
    enum class TKind { Ready, ClientGone, Failed, Waits };
    TKind Kind = TKind::Ready;
    TFailure Failure; // Failed

    static TPreparation Failed(TFailure failure) { return {TKind::Failed, std::move(failure)}; }
};

struct TResolution {
    enum class TKind {
        NotFound,  // nothing is there: 404
        Forbidden, // something is there that is not served: 403
        Failed,    // something is there that could not be reached: 500, logged
        Sites,     // the list of open sites
        Redirect,  // 301 to Location
        File,      // the file at LocalPath
        Page,      // a page the resolver wrote (a folder's listing): Body as ContentType
        Contents,  // a help file's table of contents, as a page of links
        Waits,     // answering means waiting (opening, renewing, writing a page),
                   // asked where that is not allowed (RequestMayWait)
    };
    TKind Kind = TKind::NotFound;
    // Redirect: the escaped path with one leading '/'; the server appends the
    // request's query.
    std::string Location;
    // File: where it is (or will be once prepared), below the web root.
    std::string LocalPath;
    // File of an archive entry, or Page of an archive's folder: what its
    // validators are made of, so a current copy in the browser is answered
    // before anything is prepared.
    std::optional<TEntryFacts> Facts;
    // File of an archive entry: the charset of its archive's pages where a
    // page names none; empty when the archive does not say.
    std::string PageCharset;
    // File: makes LocalPath ready to be read (unpacks it); called once, on
    // the connection's thread, unless the answer is 304. Unset: nothing to do.
    std::function<TPreparation()> Prepare;
    TFailure Failure; // Failed
    // Page: what is sent, and its validators when Facts is set.
    std::string Body;
    std::string ContentType;
    // The label of the site (archive) the path belongs to, whatever the path
    // names in it; empty when it belongs to none (the list of sites, a path
    // of no open archive). Which pages may have the answer depends on it.
    std::string Site;
    // Contents: the page's title and its items.
    std::string Title;
    std::vector<TContentsItem> Contents;

    static TResolution Of(TKind kind) {
        TResolution resolution;
        resolution.Kind = kind;
        return resolution;
    }
    static TResolution RedirectTo(std::string location) {
        TResolution resolution = Of(TKind::Redirect);
        resolution.Location = std::move(location);
        return resolution;
    }
    static TResolution FileAt(std::string localPath) {
        TResolution resolution = Of(TKind::File);
        resolution.LocalPath = std::move(localPath);
        return resolution;
    }
    static TResolution PageOf(std::string body, std::string contentType) {
        TResolution resolution = Of(TKind::Page);
        resolution.Body = std::move(body);
        resolution.ContentType = std::move(contentType);
        return resolution;
    }
    static TResolution Failed(TFailure failure) {
        TResolution resolution = Of(TKind::Failed);
        resolution.Failure = std::move(failure);
        return resolution;
    }
};
