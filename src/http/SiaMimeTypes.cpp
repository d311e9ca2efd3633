/*
 * Builds the table that maps file extensions to content types, and judges the charset of text and
 * HTML files from their first bytes. A table gains entries only through emplace, so a key already
 * present is never replaced. Whichever of AddSystemMimeTypes and AddBuiltInMimeTypes runs first
 * decides any extension that both of them know. LookupMimeType then reads that table.
 * HtmlNamesItsCharset and PlainTextCharset do not touch the table; they inspect only the head
 * bytes they are given.
 */
#include "http/SiaMimeTypes.h"

#include <cctype>

#include <array>
#include <fstream>
#include <sstream>
#include <utility>

#include "http/jconvex.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"

namespace {

// The order matters only for .xbm, listed twice: the first type wins.
constexpr auto BuiltInMimeTypes = std::to_array<std::pair<const char*, const char*>>({
    {".323", "text/h323"},
    {".aif", "audio/x-aiff"},
    {".aifc", "audio/x-aiff"},
    {".aiff", "audio/x-aiff"},
    {".asf", "video/x-ms-asf"},
    {".asx", "video/x-ms-asf"},
    {".au", "audio/basic"},
    {".avi", "video/x-msvideo"},
    {".bas", "text/plain"},
    {".bin", "application/octet-stream"},
    {".bmp", "image/bmp"},
    {".c", "text/plain"},
    {".cab", "application/x-cab-compressed"},
    {".cer", "application/x-x509-ca-cert"},
    {".class", "application/java"},
    {".cpio", "application/x-cpio"},
    {".crt", "application/x-x509-ca-cert"},
    {".css", "text/css"},
    {".csv", "text/comma-separated-values"},
    {".dcr", "application/x-director"},
    {".der", "application/x-x509-ca-cert"},
    {".dib", "image/bmp"},
    {".dir", "application/x-director"},
    {".dll", "application/x-msdownload"},
    {".doc", "application/msword"},
    {".dot", "application/msword"},
    {".dtd", "text/xml"},
    {".dvi", "application/x-dvi"},
    {".dxr", "application/x-director"},
    {".eml", "message/rfc822"},
    {".eps", "application/postscript"},
    {".exe", "application/octet-stream"},
    {".gif", "image/gif"},
    {".gtar", "application/x-gtar"},
    {".gz", "application/x-gzip"},
    {".h", "text/plain"},
    {".hlp", "application/winhlp"},
    {".hqx", "application/mac-binhex40"},
    {".hta", "application/hta"},
    {".htc", "text/x-component"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".htt", "text/webviewhtml"},
    {".ico", "image/x-icon"},
    {".ief", "image/ief"},
    {".ini", "text/plain"},
    {".jfif", "image/pjpeg"},
    {".jpe", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".latex", "application/x-latex"},
    {".lha", "application/x-lzh"},
    {".lzh", "application/x-lzh"},
    {".m1v", "video/mpeg"},
    {".m3u", "audio/x-mpegurl"},
    {".man", "application/x-troff-man"},
    {".mdb", "application/x-msaccess"},
    {".mht", "message/rfc822"},
    {".mhtml", "message/rfc822"},
    {".mid", "audio/mid"},
    {".midi", "audio/mid"},
    {".mov", "video/quicktime"},
    {".movie", "video/x-sgi-movie"},
    {".mp2", "video/mpeg"},
    {".mp3", "audio/x-mpg"},
    {".mpa", "video/mpeg"},
    {".mpe", "video/mpeg"},
    {".mpeg", "video/mpeg"},
    {".mpg", "video/mpeg"},
    {".mpp", "application/vnd.ms-project"},
    {".ms", "application/x-troff-ms"},
    {".nws", "message/rfc822"},
    {".p10", "application/pkcs10"},
    {".p7c", "application/pkcs7-mime"},
    {".pbm", "image/x-portable-bitmap"},
    {".pdf", "application/pdf"},
    {".pgm", "image/x-portable-graymap"},
    {".pl", "application/x-perl"},
    {".png", "image/x-png"},
    {".pnm", "image/x-portable-anymap"},
    {".pot", "application/vnd.ms-powerpoint"},
    {".ppm", "image/x-portable-pixmap"},
    {".pps", "application/vnd.ms-powerpoint"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".ps", "application/postscript"},
    {".qt", "video/quicktime"},
    {".ra", "audio/x-pn-realaudio"},
    {".ram", "audio/x-pn-realaudio"},
    {".ras", "image/x-cmu-raster"},
    {".rgb", "image/x-rgb"},
    {".rm", "application/vnd.rn-realmedia"},
    {".rmi", "audio/mid"},
    {".roff", "application/x-troff"},
    {".rtf", "application/rtf"},
    {".rtx", "text/richtext"},
    {".sgm", "text/sgml"},
    {".sgml", "text/sgml"},
    {".sh", "application/x-sh"},
    {".sit", "application/x-stuffit"},
    {".snd", "audio/basic"},
    {".svg", "image/svg+xml"},
    {".swf", "application/x-shockwave-flash"},
    {".t", "application/x-troff"},
    {".tar", "application/x-tar"},
    {".tcl", "application/x-tcl"},
    {".tex", "application/x-tex"},
    {".texi", "application/x-texinfo"},
    {".texinfo", "application/x-texinfo"},
    {".tgz", "application/x-compressed"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".tr", "application/x-troff"},
    {".tsv", "text/tab-separated-values"},
    {".txt", "text/plain"},
    {".uls", "text/iuls"},
    {".ustar", "application/x-ustar"},
    {".vcf", "text/x-vcard"},
    {".vrml", "x-world/x-vrml"},
    {".wav", "audio/x-wav"},
    {".wbmp", "image/vnd.wap.wbmp"},
    {".wma", "audio/x-ms-wma"},
    {".wmf", "application/x-msmetafile"},
    {".wmv", "video/x-ms-wmv"},
    {".wri", "application/x-mswrite"},
    {".wrl", "x-world/x-vrml"},
    {".xbm", "image/xbm"},
    {".xla", "application/vnd.ms-excel"},
    {".xls", "application/vnd.ms-excel"},
    {".xlt", "application/vnd.ms-excel"},
    {".xml", "text/xml"},
    {".xpm", "image/x-xpixmap"},
    {".xsl", "text/xml"},
    {".xwd", "image/x-xwindowdump"},
    {".xbm", "image/x-xbitmap"},
    {".z", "application/x-compress"},
    {".zip", "application/x-zip-compressed"},
});
// Pins the length of the list, so a row that is added or removed must also update this number or
// the build fails.
static_assert(BuiltInMimeTypes.size() == 136);

} // namespace

// When the file is missing or unreadable, the first getline fails and nothing is added.
void AddSystemMimeTypes(TMimeTable& table, const std::string& fileName) {
    std::ifstream file(fileName);
    std::string line;
    while (std::getline(file, line)) {
        // Drops everything from a '#' onwards, so a comment line, or the end of a line after its
        // comment mark, adds nothing.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string type, extension;
        // The first word is the type. A line that is blank once its comment is stripped is
        // skipped, and a type with no extensions after it adds nothing.
        if (!(words >> type))
            continue;
        // For example, "text/html html HTM" adds ".html" and ".htm", both mapped to text/html,
        // unless either key is already present.
        while (words >> extension) {
            std::string key(1, '.');
            key += AnsiLowerCase(extension);
            table.emplace(key, type);
        }
    }
}

// Each duplicate row adds nothing, because emplace keeps the pair that came first. An extension
// that a system file added earlier also keeps its system type.
void AddBuiltInMimeTypes(TMimeTable& table) {
    for (const auto& [extension, type] : BuiltInMimeTypes)
        table.emplace(extension, type);
}

std::string LookupMimeType(const TMimeTable& table, const std::string& fileName) {
    // The extension is lower-cased because the table's keys are lower case. A name whose extension
    // has no entry gets the generic binary type.
    const auto found = table.find(AnsiLowerCase(ExtractFileExt(fileName)));
    return found != table.end() ? found->second : "application/octet-stream";
}

bool HtmlNamesItsCharset(const std::string& head) {
    // Any of the three byte order mark prefixes decides the charset, whatever text follows.
    if (head.starts_with("\xEF\xBB\xBF") || head.starts_with("\xFE\xFF") ||
        head.starts_with("\xFF\xFE"))
        return true;
    // Browsers look for the declaration in the first 1024 bytes.
    std::string start = head.substr(0, 1024);
    for (char& c : start)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    // This matches the word anywhere in the first 1024 bytes, in any letter case, not only inside
    // a meta tag.
    return start.find("charset") != std::string::npos;
}

std::string PlainTextCharset(const std::string& head) {
    // Whole UTF-8 comes first: the Japanese detector takes two-byte UTF-8
    // (Latin letters with accents) for Shift-JIS or EUC-JP.
    std::string sample = head;
    // Trims at most three bytes off the end. An ASCII last byte stops the loop before anything is
    // removed. A continuation byte (0x80 to 0xBF) is removed and the loop goes on. A lead byte
    // (0xC0 or above) is removed and the loop stops. For example, a sample ending in E3 81 loses
    // 81 and then E3.
    for (size_t cut = 0; cut < 3 && !sample.empty(); ++cut) {
        const auto byte = static_cast<unsigned char>(sample.back());
        if (byte < 0x80)
            break;
        sample.pop_back(); // a character cut off by the end of the sample
        if (byte >= 0xC0)
            break;
    }
    bool ascii = true;
    for (unsigned char c : sample)
        ascii = ascii && c < 0x80;
    // Only a sample holding some non-ASCII byte that converts as a whole is called UTF-8. A pure
    // ASCII sample falls through to the detector, and so does a sample that fails to convert.
    if (!ascii && Utf8ToUtf16(sample))
        return "UTF-8";
    // The detector is given the untrimmed head, not the trimmed sample. Any code it returns other
    // than those listed gives the empty result, which leaves the choice of charset to the browser.
    switch (DetectCode(head)) {
    case JisCode:
    case OldJisCode:
        return "ISO-2022-JP";
    case EucJpCode:
        return "EUC-JP";
    case ShiftJisCode:
        return "Shift_JIS";
    case Utf8SignatureCode:
    case Utf8Code:
        return "UTF-8";
    default:
        return {};
    }
}
