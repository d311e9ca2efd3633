/*
 * Builds the validators of a response (an entity tag hashed from what identifies the content, and
 * a modification time) and answers If-None-Match, If-Modified-Since and If-Range from them.
 * FileValidator and EntryValidator feed their fields through TFingerprint in a fixed order.
 * Changing that order, or a field's type, changes every tag, so browsers' cached copies stop
 * matching. HttpDate writes the form that ParseHttpDate reads back. IsNotModified and IfRangeHolds
 * compare the request's headers with one validator.
 */
#include "http/SiaValidators.h"

#include "http/SiaRequestPath.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

class TFingerprint {
public:
    // Hashes the object's raw bytes, so only plain values belong here, and the tag depends on the
    // host's byte order and the type's width.
    template <typename T> TFingerprint& Add(const T& value) {
        return AddBytes(&value, sizeof value);
    }
    TFingerprint& Add(const std::string& text) {
        // The length goes in first, so adding "ab" then "c" hashes differently from adding "a"
        // then "bc".
        Add(uint64_t(text.size()));
        return AddBytes(text.data(), text.size());
    }
    std::string Tag() const {
        // Two quotes, sixteen hex digits and the terminator take 19 of the 24 bytes.
        char text[24];
        std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(FHash));
        return text;
    }

private:
    // FNV-1a: a tag only has to change when its inputs do.
    TFingerprint& AddBytes(const void* data, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            FHash ^= static_cast<const unsigned char*>(data)[i];
            FHash *= 0x100000001b3ULL;
        }
        return *this;
    }
    uint64_t FHash = 0xcbf29ce484222325ULL;
};

constexpr const char* Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Matches the first three characters case-sensitively; -1 for an unknown name, which ParseHttpDate
// then rejects.
int MonthIndex(const char* name) {
    for (int i = 0; i < 12; ++i)
        if (std::strncmp(name, Months[i], 3) == 0)
            return i;
    return -1;
}

// A tag's opaque part, whether it was sent weak (W/"x") or strong ("x").
std::string Opaque(const std::string& tag, bool& weak) {
    // Only the prefix is stripped and the quotes stay, so both sides of a comparison keep the same
    // form.
    weak = tag.rfind("W/", 0) == 0;
    return weak ? tag.substr(2) : tag;
}

} // namespace

TValidator FileValidator(const std::string& path, const struct stat& st) {
    TValidator validator;
    // The path is hashed too, so two files of equal size and time still get different tags.
    validator.ETag = TFingerprint()
                         .Add(path)
                         .Add(uint64_t(st.st_size))
                         .Add(int64_t(st.st_mtim.tv_sec))
                         .Add(int64_t(st.st_mtim.tv_nsec))
                         .Tag();
    validator.LastModified = st.st_mtim.tv_sec;
    return validator;
}

TValidator EntryValidator(const TEntryFacts& facts) {
    TValidator validator;
    validator.ETag = TFingerprint()
                         .Add(facts.ArchiveSize)
                         .Add(facts.ArchiveModifiedNs)
                         .Add(facts.EntryPath)
                         .Add(facts.EntryModified)
                         .Add(facts.EntrySize)
                         .Tag();
    // Nanoseconds are cut to whole seconds (for example 2500000000 becomes 2) to match the
    // second-resolution HTTP date.
    const time_t archive = static_cast<time_t>(facts.ArchiveModifiedNs / 1000000000);
    validator.LastModified = std::max<time_t>(archive, facts.EntryModified);
    return validator;
}

std::string HttpDate(time_t time) {
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", Days[utc.tm_wday],
                  utc.tm_mday, Months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return text;
}

bool ParseHttpDate(const std::string& text, time_t& time) {
    std::tm utc{};
    char month[4] = {};
    char zone[4] = {};
    // %n stores how many characters a format matched; a count equal to the trimmed length proves
    // nothing trails the date.
    int consumed = 0;
    const std::string date = TrimHeaderValue(text);
    const char* c = date.c_str();
    // IMF-fixdate, then the obsolete RFC 850 and asctime forms.
    if (std::sscanf(c, "%*3s, %2d %3s %4d %2d:%2d:%2d %3s%n", &utc.tm_mday, month, &utc.tm_year,
                    &utc.tm_hour, &utc.tm_min, &utc.tm_sec, zone, &consumed) == 7 &&
        std::strcmp(zone, "GMT") == 0) {
        utc.tm_year -= 1900;
    } else if (std::sscanf(c, "%*[A-Za-z], %2d-%3s-%2d %2d:%2d:%2d %3s%n", &utc.tm_mday, month,
                           &utc.tm_year, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, zone,
                           &consumed) == 7 &&
               std::strcmp(zone, "GMT") == 0) {
        // RFC 850 carries two-digit years: 94 stays 94 (1994), while 05 becomes 105 (2005).
        if (utc.tm_year < 70)
            utc.tm_year += 100;
    } else if (std::sscanf(c, "%*3s %3s %2d %2d:%2d:%2d %4d%n", month, &utc.tm_mday, &utc.tm_hour,
                           &utc.tm_min, &utc.tm_sec, &utc.tm_year, &consumed) == 6) {
        utc.tm_year -= 1900;
    } else {
        return false;
    }
    utc.tm_mon = MonthIndex(month);
    if (consumed != int(date.size()) || utc.tm_mon < 0 || utc.tm_mday < 1 || utc.tm_mday > 31 ||
        utc.tm_hour > 23 || utc.tm_min > 59 || utc.tm_sec > 60)
        return false;
    // The fields are read as UTC; timegm normalises an out-of-range day such as 31 Feb into the
    // next month instead of failing.
    time = timegm(&utc);
    return true;
}

bool IsNotModified(const TConditions& conditions, const TValidator& validator) {
    // Any If-None-Match takes precedence: If-Modified-Since is then never looked at, even when no
    // tag matches.
    if (!TrimHeaderValue(conditions.IfNoneMatch).empty()) {
        bool ignored;
        const std::string current = Opaque(validator.ETag, ignored);
        size_t start = 0;
        const std::string& list = conditions.IfNoneMatch;
        // Splits on commas; a trailing comma yields one empty item, which matches nothing, before
        // the loop ends.
        while (start <= list.size()) {
            const size_t comma = list.find(',', start);
            const std::string tag = TrimHeaderValue(
                list.substr(start, comma == std::string::npos ? comma : comma - start));
            // Both sides lose their W/ prefix, so W/"x" matches the strong "x"; this is the weak
            // comparison.
            if (tag == "*" || Opaque(tag, ignored) == current)
                return true;
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        return false;
    }
    time_t since;
    // An unparsable date counts as absent, so the full response is sent.
    return !conditions.IfModifiedSince.empty() &&
           ParseHttpDate(conditions.IfModifiedSince, since) && validator.LastModified <= since;
}

bool IfRangeHolds(const TConditions& conditions, const TValidator& validator) {
    const std::string value = TrimHeaderValue(conditions.IfRange);
    if (value.empty())
        return true;
    // Anything quoted or starting with W/ is taken as a tag; a weak one differs from the strong
    // ETag by its prefix and so fails.
    if (value.front() == '"' || value.rfind("W/", 0) == 0)
        return value == validator.ETag; // a weak tag never matches
    time_t date;
    // The date must equal LastModified to the second; an earlier or later one means the whole file
    // is sent.
    return ParseHttpDate(value, date) && date == validator.LastModified;
}
