/*
 * Turns a page's raw bytes into UTF-8 text for indexing. PageCharset picks the charset from a
 * byte-order mark, a declaration in the head, Japanese detection or UTF-8 validity, and ToUtf8
 * converts with iconv. ExtractHtmlText then streams the UTF-8 through libxml2's push parser, whose
 * SAX callbacks share one TSaxState that collects the first title, the first non-empty heading,
 * the lang attribute and the body, folding white space as they go. Hidden elements are counted so
 * that nested script or style text is dropped, and non-inline tags insert a space so that adjacent
 * blocks stay separate words.
 */
#include "search/SiaPageText.h"

#include <iconv.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include "http/jconvert.h"
#include "platform/CodePage.h"

namespace {

// Lowers ASCII letters only; every other byte, including UTF-8 sequences, passes unchanged, so it
// can run on bytes whose charset is not yet known.
std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return lower;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// A charset label as pages write it, as iconv names it; none when iconv does
// not know it.
std::optional<std::string> CharsetOfLabel(std::string_view label) {
    // Matching is on the lowered label, so "Shift_JIS" and "SHIFT_JIS" both give CP932 from the
    // table.
    const std::string name = Lower(label);
    static const std::pair<const char*, const char*> aliases[] = {
        {"shift_jis", "CP932"},
        {"shift-jis", "CP932"},
        {"sjis", "CP932"},
        {"x-sjis", "CP932"},
        {"windows-31j", "CP932"},
        {"cp932", "CP932"},
        {"ms_kanji", "CP932"},
        {"csshiftjis", "CP932"},
        {"euc-jp", "EUC-JP"},
        {"x-euc-jp", "EUC-JP"},
        {"iso-2022-jp", "ISO-2022-JP"},
        {"csiso2022jp", "ISO-2022-JP"},
        {"utf-8", "UTF-8"},
        {"utf8", "UTF-8"},
        // A page that reached us as bytes with an ASCII head is not UTF-16.
        {"utf-16", "UTF-8"},
        {"iso-8859-1", "WINDOWS-1252"},
        {"latin1", "WINDOWS-1252"},
        {"us-ascii", "WINDOWS-1252"},
        {"ascii", "WINDOWS-1252"},
    };
    for (const auto& [alias, charset] : aliases)
        if (name == alias)
            return charset;
    // Labels not in the table are probed by opening an iconv converter; an empty or
    // over-40-character label is rejected before reaching iconv_open, and the lowered label itself
    // is returned as the name.
    if (name.empty() || name.size() > 40)
        return std::nullopt;
    const iconv_t probe = iconv_open("UTF-8", name.c_str());
    if (probe == iconv_t(-1))
        return std::nullopt;
    iconv_close(probe);
    return name;
}

// The value after "charset" or "encoding" at position at: optional blanks,
// '=', optional quote, up to the quote, a blank, ';' or '>'.
std::string_view ValueAfter(std::string_view text, size_t at) {
    // Example: with at just after "charset" in `charset = "euc-jp">`, the blanks, '=' and the
    // quote are skipped and the value ends at the closing quote, giving "euc-jp". A missing '='
    // gives an empty view, which CharsetOfLabel rejects.
    while (at < text.size() && IsSpace(text[at]))
        ++at;
    if (at >= text.size() || text[at] != '=')
        return {};
    ++at;
    while (at < text.size() && IsSpace(text[at]))
        ++at;
    if (at < text.size() && (text[at] == '"' || text[at] == '\''))
        ++at;
    size_t end = at;
    // '/' and '?' also end a value, so an unquoted `charset=utf-8/>` stops before the slash.
    while (end < text.size() && !IsSpace(text[end]) &&
           std::string_view("\"';>/?").find(text[end]) == std::string_view::npos)
        ++end;
    return text.substr(at, end - at);
}

// The charset a page's head declares: an XML declaration or a meta element
// (<meta charset> or the content type of http-equiv).
std::optional<std::string> DeclaredCharset(const std::string& bytes) {
    // Only the first 4096 bytes are searched, lowered once so that the searches below need no case
    // folding; a declaration further into the page is not seen.
    const std::string head = Lower(std::string_view(bytes).substr(0, 4096));
    if (head.starts_with("<?xml")) {
        // When "?>" is missing, end is npos and any "encoding" in the head counts.
        const size_t end = head.find("?>");
        const size_t at = head.find("encoding");
        if (at != std::string::npos && at < end)
            if (auto charset = CharsetOfLabel(ValueAfter(head, at + 8)))
                return charset;
    }
    // Each meta element is tried in turn; a label iconv does not know moves on to the next meta
    // rather than ending the search.
    for (size_t meta = head.find("<meta"); meta != std::string::npos;
         meta = head.find("<meta", meta + 5)) {
        const size_t end = head.find('>', meta);
        const size_t at = head.find("charset", meta);
        // A "charset" past this tag's '>' belongs to a later element and is skipped here; with no
        // '>' left in the head it is accepted.
        if (at == std::string::npos || (end != std::string::npos && at > end))
            continue;
        if (auto charset = CharsetOfLabel(ValueAfter(head, at + 7)))
            return charset;
    }
    return std::nullopt;
}

} // namespace

std::string PageCharset(const std::string& bytes, bool html) {
    // Positions past the end read as 0, so inputs shorter than three bytes need no separate length
    // checks.
    const auto at = [&](size_t i) { return i < bytes.size() ? uint8_t(bytes[i]) : 0; };
    if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF)
        return "UTF-8";
    if (at(0) == 0xFF && at(1) == 0xFE)
        return "UTF-16LE";
    if (at(0) == 0xFE && at(1) == 0xFF)
        return "UTF-16BE";
    // A declaration is used only for HTML and only when no byte-order mark was found, since a mark
    // overrides it.
    if (html)
        if (auto declared = DeclaredCharset(bytes))
            return *declared;
    // ISO-2022-JP is seven-bit and so valid UTF-8 too: its escapes decide first.
    const int japanese = DetectJapaneseCode(bytes);
    // Results 2 and 3 both map to ISO-2022-JP.
    if (japanese == 2 || japanese == 3)
        return "ISO-2022-JP";
    if (IsValidUtf8(bytes))
        return "UTF-8";
    // The Japanese detector takes most Latin-1 text for Shift_JIS or EUC-JP:
    // only bytes that decode as the detected charset are taken for it.
    const char* detected = japanese == 4                    ? "EUC-JP"
                           : japanese == 5 || japanese == 6 ? "CP932"
                                                            : nullptr;
    // The whole page is converted as a test; when that fails, the page falls back to windows-1252.
    if (detected && ConvertCharset(bytes, detected, "UTF-8"))
        return detected;
    return "WINDOWS-1252";
}

std::string ToUtf8(const std::string& bytes, const std::string& charset) {
    // The byte-order mark that decided the charset is left out of the output, on the fast path and
    // in conversion alike.
    size_t skip = 0;
    if (charset == "UTF-8" && bytes.starts_with("\xEF\xBB\xBF"))
        skip = 3;
    else if ((charset == "UTF-16LE" && bytes.starts_with("\xFF\xFE")) ||
             (charset == "UTF-16BE" && bytes.starts_with("\xFE\xFF")))
        skip = 2;
    // Most pages: nothing to convert.
    if (charset == "UTF-8" && IsValidUtf8(bytes))
        return bytes.substr(skip);
    // When iconv has no converter for the charset, the result is empty and the page contributes no
    // text.
    const iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == iconv_t(-1))
        return {};
    // Twice the input plus 16 bytes usually suffices for one call; E2BIG below doubles it.
    // Example: 1000 input bytes start with 2016 bytes of room.
    std::string out(bytes.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(bytes.data()) + skip;
    size_t inLeft = bytes.size() - skip;
    size_t used = 0;
    while (inLeft > 0) {
        char* to = out.data() + used;
        size_t toLeft = out.size() - used;
        // iconv advances in, inLeft, to and toLeft; used is recomputed from toLeft after each call
        // because a resize may move the buffer, and the next call must resume at the right offset.
        const size_t result = iconv(cd, &in, &inLeft, &to, &toLeft);
        used = out.size() - toLeft;
        // A result other than -1 means all remaining input was converted.
        if (result != size_t(-1))
            break;
        if (errno == E2BIG)
            out.resize(out.size() * 2);
        else if (errno == EILSEQ) { // an undecodable byte is dropped
            // Skipping one byte and looping retries from the next, so a single bad byte costs only
            // itself.
            ++in;
            --inLeft;
        } else { // a sequence cut off at the end
            // Any other error ends conversion; what was converted so far is kept.
            break;
        }
    }
    iconv_close(cd);
    out.resize(used);
    return out;
}

namespace {

// Elements that run within a line: no word break at their edges.
bool IsInline(const char* name) {
    // Elements not listed, unknown ones included, add a space at their start and end. Example:
    // "<p>a</p><p>b</p>" gives "a b", while "<b>foo</b>bar" gives "foobar".
    static const char* const inlines[] = {
        "a",   "abbr", "b",    "bdi", "bdo",  "cite", "code", "data",  "dfn",   "em",   "font",
        "i",   "kbd",  "mark", "q",   "ruby", "rt",   "s",    "samp",  "small", "span", "strong",
        "sub", "sup",  "time", "tt",  "u",    "var",  "big",  "label", "wbr"};
    for (const char* inlineName : inlines)
        if (strcmp(name, inlineName) == 0)
            return true;
    return false;
}

bool IsHidden(const char* name) {
    return strcmp(name, "script") == 0 || strcmp(name, "style") == 0 ||
           strcmp(name, "template") == 0;
}

bool IsHeading(const char* name) {
    // Exactly h1 to h6: the third character must end the name, and "hr" fails the digit test.
    return name[0] == 'h' && name[1] >= '1' && name[1] <= '6' && name[2] == '\0';
}

// Appends text with runs of white space folded into one space.
void AppendFolded(std::string& out, const char* text, size_t size) {
    // A space is added only after a non-space, so blanks at the start are dropped and any run
    // becomes one space: "a \t\n b" gives "a b".
    for (size_t i = 0; i < size; ++i) {
        if (IsSpace(text[i])) {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else {
            out += text[i];
        }
    }
}

std::string Trimmed(std::string text) {
    // Only ' ' needs trimming because AppendFolded turns every other blank into a space.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    const size_t start = text.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : text.substr(start);
}

// One per page, reached by every SAX callback through the parser's user data.
struct TSaxState {
    TPageText Page;
    int Hidden = 0; // depth inside script, style, template
    // Only the first title element collects text; TitleSeen keeps any later one out.
    bool InTitle = false;
    bool TitleSeen = false;
    // Nesting depth of headings; text is copied into Heading while it is above zero.
    int InHeading = 0;
    std::string Heading;
    // Set once a heading closes with non-blank text; later headings then no longer count, so
    // Heading keeps the first non-empty one.
    bool HeadingDone = false;
};

TSaxState& StateOf(void* context) {
    return *static_cast<TSaxState*>(context);
}

void OnStart(void* context, const xmlChar* rawName, const xmlChar** attributes) {
    TSaxState& state = StateOf(context);
    const char* name = reinterpret_cast<const char*>(rawName);
    if (IsHidden(name))
        ++state.Hidden;
    else if (strcmp(name, "title") == 0)
        state.InTitle = !state.TitleSeen;
    else if (IsHeading(name) && !state.HeadingDone)
        ++state.InHeading;
    // The attribute array holds name and value pairs ending with a null name; lang or xml:lang on
    // the html element sets the language, the later one winning when both appear.
    if (strcmp(name, "html") == 0 && attributes)
        for (const xmlChar** a = attributes; a[0]; a += 2)
            if (a[1] && (xmlStrcasecmp(a[0], BAD_CAST "lang") == 0 ||
                         xmlStrcasecmp(a[0], BAD_CAST "xml:lang") == 0))
                state.Page.Language = Lower(reinterpret_cast<const char*>(a[1]));
    if (!IsInline(name))
        AppendFolded(state.Page.Body, " ", 1);
}

void OnEnd(void* context, const xmlChar* rawName) {
    TSaxState& state = StateOf(context);
    const char* name = reinterpret_cast<const char*>(rawName);
    // The Hidden > 0 check keeps a stray closing script tag from driving the count below zero.
    if (IsHidden(name) && state.Hidden > 0)
        --state.Hidden;
    else if (strcmp(name, "title") == 0 && state.InTitle) {
        // Collection ends only for the title being collected, and marking it seen keeps later
        // titles out.
        state.InTitle = false;
        state.TitleSeen = true;
    } else if (IsHeading(name) && state.InHeading > 0 && --state.InHeading == 0)
        state.HeadingDone = !Trimmed(state.Heading).empty();
    if (!IsInline(name))
        AppendFolded(state.Page.Body, " ", 1);
}

void OnText(void* context, const xmlChar* text, int size) {
    TSaxState& state = StateOf(context);
    const char* chars = reinterpret_cast<const char*>(text);
    // Hidden text, including script and style bodies delivered through cdataBlock, is dropped
    // before anything else.
    if (state.Hidden > 0 || size <= 0)
        return;
    if (state.InTitle) {
        AppendFolded(state.Page.Title, chars, size_t(size));
        return; // the title is not body text
    }
    // Heading text goes into Heading and also, on the next line, into the body.
    if (state.InHeading > 0)
        AppendFolded(state.Heading, chars, size_t(size));
    AppendFolded(state.Page.Body, chars, size_t(size));
}

} // namespace

TPageText ExtractHtmlText(const std::string& bytes) {
    // call_once runs xmlInitParser a single time even when pages are extracted on several threads.
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });
    // The page is in UTF-8 before parsing, and HTML_PARSE_IGNORE_ENC below keeps libxml2 from
    // decoding it again by its meta charset.
    const std::string utf8 = ToUtf8(bytes, PageCharset(bytes, true));

    htmlSAXHandler sax;
    // Zeroing leaves every callback not set here null, so libxml2 does not call it.
    memset(&sax, 0, sizeof sax);
    sax.startElement = OnStart;
    sax.endElement = OnEnd;
    sax.characters = OnText;
    sax.cdataBlock = OnText; // script and style bodies come this way; OnText drops them
    TSaxState state;
    htmlParserCtxtPtr parser =
        htmlCreatePushParserCtxt(&sax, &state, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
    if (!parser)
        return {};
    // RECOVER keeps parsing through malformed markup; NONET stops the parser fetching anything
    // over the network.
    htmlCtxtUseOptions(parser, HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                   HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC);
    // In pieces: the push parser's int sizes, and a bounded working set.
    constexpr size_t kPiece = 1 << 20;
    // Example: a 2.5 MiB page goes in as pieces of 1, 1 and 0.5 MiB.
    for (size_t at = 0; at < utf8.size(); at += kPiece) {
        const size_t size = std::min(kPiece, utf8.size() - at);
        htmlParseChunk(parser, utf8.data() + at, int(size), 0);
    }
    // The terminating call flushes text and end tags the parser still holds; without it the last
    // words could be missed.
    htmlParseChunk(parser, nullptr, 0, 1);
    htmlFreeParserCtxt(parser);

    TPageText page = std::move(state.Page);
    page.Title = Trimmed(std::move(page.Title));
    // With no title, the first non-empty heading serves: "<h1>Intro</h1>" gives "Intro".
    if (page.Title.empty())
        page.Title = Trimmed(std::move(state.Heading));
    page.Body = Trimmed(std::move(page.Body));
    return page;
}

TPageText ExtractPlainText(const std::string& bytes) {
    TPageText page;
    // With html false no declaration is read: only marks, Japanese detection, UTF-8 validity or
    // windows-1252 decide.
    const std::string utf8 = ToUtf8(bytes, PageCharset(bytes, false));
    AppendFolded(page.Body, utf8.data(), utf8.size());
    page.Body = Trimmed(std::move(page.Body));
    return page;
}
