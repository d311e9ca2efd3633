#include "IniFile.h"

#include "CodePage.h"
#include "Paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

constexpr char Utf8Bom[] = "\xEF\xBB\xBF";

// What a file's text looked like, so that a rewrite keeps it.
struct TTextForm {
    bool crlf = false;
    bool bom = false;
};

// The whole content of a regular file of at most MaxFileSize bytes; none for
// anything else. Opened without blocking, so that a FIFO cannot stall the
// start, and bounded, so that a link to a device cannot fill memory.
std::optional<std::string> ReadBoundedFile(const std::string& fileName) {
    int fd = open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> text;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        uint64_t(st.st_size) <= TIniFile::MaxFileSize) {
        std::string content;
        char buffer[8192];
        bool ok = true;
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            content.append(buffer, size_t(n));
            // The file may grow while it is read.
            if (content.size() > TIniFile::MaxFileSize) {
                ok = false;
                break;
            }
        }
        if (ok)
            text = std::move(content);
    }
    close(fd);
    return text;
}

// The file as lines without their line ends; none when it cannot be read.
std::optional<std::vector<std::string>> ReadLines(const std::string& fileName, TTextForm& form) {
    form = TTextForm{};
    auto text = ReadBoundedFile(fileName);
    if (!text)
        return std::nullopt;
    if (text->compare(0, 3, Utf8Bom) == 0) {
        form.bom = true;
        text->erase(0, 3);
    }
    std::vector<std::string> lines;
    std::istringstream in(*text);
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
            if (first)
                form.crlf = true;
        }
        first = false;
        lines.push_back(line);
    }
    return lines;
}

// The section name of a "[name]" line.
std::optional<std::string> SectionName(const std::string& line) {
    std::string t = Trim(line);
    if (t.empty() || t[0] != '[')
        return std::nullopt;
    size_t end = t.find(']');
    return Trim(t.substr(1, end == std::string::npos ? std::string::npos : end - 1));
}

// Index range [begin, end) of the first section of that name, body only.
std::optional<std::pair<size_t, size_t>> FindSection(const std::vector<std::string>& lines,
                                                     const std::string& section) {
    for (size_t i = 0; i < lines.size(); ++i) {
        auto name = SectionName(lines[i]);
        if (!name || !AnsiSameText(*name, section))
            continue;
        size_t end = i + 1;
        while (end < lines.size() && !SectionName(lines[end]))
            ++end;
        return std::make_pair(i + 1, end);
    }
    return std::nullopt;
}

std::optional<size_t> FindKey(const std::vector<std::string>& lines, size_t begin, size_t end,
                              const std::string& ident) {
    for (size_t i = begin; i < end; ++i) {
        size_t eq = lines[i].find('=');
        if (eq != std::string::npos && AnsiSameText(Trim(lines[i].substr(0, eq)), ident))
            return i;
    }
    return std::nullopt;
}

std::string ValueOf(const std::string& line) {
    std::string v = Trim(line.substr(line.find('=') + 1));
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
        v = v.substr(1, v.size() - 2);
    return v;
}

// The first MaxValueLength bytes, cut before a character that would not fit
// whole.
std::string LimitValue(const std::string& v) {
    if (v.size() <= TIniFile::MaxValueLength)
        return v;
    size_t i = 0;
    while (i < v.size()) {
        size_t len = CharLength(v, i);
        if (i + len > TIniFile::MaxValueLength)
            break;
        i += len;
    }
    return v.substr(0, i);
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Replaces the file's content through a temporary file and a rename, so that
// a failure leaves the old file whole; in place when only the file itself is
// writable. A symbolic link keeps pointing at the rewritten file.
bool ReplaceFile(const std::string& fileName, const std::string& text) {
    std::string target = fileName;
    if (char* real = realpath(fileName.c_str(), nullptr)) {
        target = real;
        free(real);
    }
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    std::string temp = target + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd >= 0) {
        bool ok = fchmod(fd, exists ? (st.st_mode & 07777) : 0644) == 0 && WriteAll(fd, text);
        ok = close(fd) == 0 && ok;
        if (ok && rename(temp.c_str(), target.c_str()) == 0)
            return true;
        unlink(temp.c_str());
        return false;
    }
    if (!exists)
        return false;
    fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, text);
    return close(fd) == 0 && ok;
}

} // namespace

std::string TIniFile::ReadString(const std::string& section, const std::string& ident,
                                 const std::string& def) const {
    TTextForm form;
    auto lines = ReadLines(FFileName, form);
    if (!lines)
        return def;
    auto range = FindSection(*lines, section);
    if (!range)
        return def;
    auto key = FindKey(*lines, range->first, range->second, ident);
    if (!key)
        return def;
    return LimitValue(ValueOf((*lines)[*key]));
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& ident,
                              int32_t def) const {
    return ParseProfileInteger(ReadString(section, ident, "")).value_or(def);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& ident, bool def) const {
    return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& section, const std::string& ident,
                           const std::string& value) {
    // A line break inside a value would start a line of its own in the file.
    std::string flat = value;
    for (char& c : flat)
        if (c == '\r' || c == '\n')
            c = ' ';
    const std::string line = ident + "=" + flat;

    TTextForm form;
    std::vector<std::string> lines;
    // A name that exists but cannot be read whole (a FIFO, a device, a huge
    // file) is never replaced: it is not a settings file we may overwrite.
    if (access(FFileName.c_str(), F_OK) == 0) {
        auto read = ReadLines(FFileName, form);
        if (!read)
            throw EIniFileException(FFileName + " に書き込めません");
        lines = std::move(*read);
    }
    if (auto range = FindSection(lines, section)) {
        if (auto key = FindKey(lines, range->first, range->second, ident)) {
            lines[*key] = line;
        } else {
            size_t at = range->second;
            while (at > range->first && Trim(lines[at - 1]).empty())
                --at;
            lines.insert(lines.begin() + long(at), line);
        }
    } else {
        lines.push_back("[" + section + "]");
        lines.push_back(line);
    }
    std::string text = form.bom ? Utf8Bom : "";
    for (const auto& l : lines)
        text += l + (form.crlf ? "\r\n" : "\n");
    if (!ReplaceFile(FFileName, text))
        throw EIniFileException(FFileName + " に書き込めません");
}

void TIniFile::WriteInteger(const std::string& section, const std::string& ident, int32_t value) {
    WriteString(section, ident, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
    WriteString(section, ident, value ? "1" : "0");
}

std::optional<int32_t> ParseProfileInteger(const std::string& text) {
    std::string s = text;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s.replace(0, 2, "$");
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    const bool hex = i < s.size() && s[i] == '$';
    if (hex)
        ++i;
    if (i == s.size())
        return std::nullopt;
    const int base = hex ? 16 : 10;
    const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    uint64_t value = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * base + uint64_t(digit);
        if (value > limit)
            return std::nullopt;
    }
    uint32_t bits = uint32_t(value);
    if (negative)
        bits = 0u - bits;
    return int32_t(bits);
}

std::string ProfileFileName(const std::string& programPath, const std::string& configHome) {
    const std::string beside = ChangeFileExt(programPath, ".ini");
    const std::string programFolder = ExtractFilePath(programPath);
    struct stat folder;
    // Root owns every system folder, so ownership tells nothing there: an
    // installed program run by root must not leave a file that outlives it.
    const uid_t user = geteuid();
    const bool ownFolder =
        user != 0 && stat(programFolder.empty() ? "." : programFolder.c_str(), &folder) == 0 &&
        folder.st_uid == user;
    if (ownFolder || configHome.empty())
        return beside;
    const bool delimited = configHome.back() == PathDelim;
    return configHome + (delimited ? "" : "/") + ExtractFileName(beside);
}

std::string ConfigHome() {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == PathDelim)
        return xdg;
    const char* home = getenv("HOME");
    return home && *home ? std::string(home) + "/.config" : std::string();
}

std::string ProfileFileName(const std::string& programPath) {
    const std::string fileName = ProfileFileName(programPath, ConfigHome());
    ForceDirectories(ExtractFilePath(fileName));
    return fileName;
}
