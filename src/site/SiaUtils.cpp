#include "site/SiaUtils.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "archive/ArchiveFormats.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"

std::string GetWorkFolder() {
    // Fixed once computed: every request asks for it, and the folder must not
    // move while archives are unpacked into it (a runtime folder that appears
    // later). Only another environment, as tests set, computes it again.
    static std::mutex lock;
    static std::string runtime, temp, folder;
    const char* runtimeNow = getenv("XDG_RUNTIME_DIR");
    const char* tempNow = getenv("TMPDIR");
    std::lock_guard guard(lock);
    if (folder.empty() || runtime != (runtimeNow ? runtimeNow : "") ||
        temp != (tempNow ? tempNow : "")) {
        runtime = runtimeNow ? runtimeNow : "";
        temp = tempNow ? tempNow : "";
        folder = IncludeTrailingDelimiter(SystemTempFolder(), PathDelim) +
                 ExtractArchiveName(ProgramPath());
    }
    return folder;
}

std::string PrepareWorkFolder(bool exclusive) {
    const std::string folder = GetWorkFolder();
    if (InspectFolder(folder) == TFolderState::Missing)
        ForceDirectories(folder);
    switch (MakeFolderPrivate(folder)) {
    case TFolderState::Own:
        if (exclusive)
            EmptyFolder(folder);
        return std::string();
    case TFolderState::Missing:
        return std::string();
    case TFolderState::Link:
        return "作業フォルダ " + folder + " はシンボリックリンクなので使えません。";
    case TFolderState::NotFolder:
        return "作業フォルダ " + folder + " はフォルダではありません。";
    case TFolderState::Foreign:
        return "作業フォルダ " + folder + " はほかのユーザーのものなので使えません。";
    case TFolderState::Exposed:
        return "作業フォルダ " + folder + " のアクセス権を 0700 にできません。";
    }
    return std::string();
}

void RemoveWorkFolder() {
    const std::string folder = GetWorkFolder();
    if (IsPrivateFolder(folder))
        ShellDelete(folder);
}

std::string IncludeTrailingDelimiter(const std::string& text, char delimiter) {
    const std::string suffix(1, delimiter);
    return AnsiEndsText(suffix, text) ? text : text + suffix;
}

std::string ExtractArchiveName(const std::string& path) {
    if (DirectoryExists(path)) {
        std::string folder = path;
        while (folder.size() > 1 && folder.back() == PathDelim)
            folder.pop_back();
        return ExtractFileName(folder);
    }
    return ExtractFileName(ChangeFileExt(path, ""));
}

std::string JoinLocalPath(const std::string& folder, const std::string& archivePath) {
    return IncludeTrailingDelimiter(folder, PathDelim) +
           AnsiReplaceChar(archivePath, '/', PathDelim);
}

std::string BaseUrl(int port) {
    return port == 80 ? "http://localhost/" : "http://localhost:" + std::to_string(port) + "/";
}

namespace {

bool IsUrlSafe(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    for (char safe : std::string("*@._-$!'()"))
        if (c == static_cast<unsigned char>(safe))
            return true;
    return false;
}

std::string EscapeUrlPiece(const std::string& piece) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : piece) {
        if (IsUrlSafe(c)) {
            out += char(c);
        } else { // a space too: a '+' in a link may be a real '+'

            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

std::string EncodeUrlPath(const std::string& path) {
    // '/' never occurs inside a multibyte character, so a bytewise split is safe.
    std::string out;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (start > 0)
            out += '/';
        out += EscapeUrlPiece(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Both walk whole characters, so a trail byte equal to a special character is
// copied as part of its character. Bytes are kept as they are rather than
// passed through UTF-16, so a file name that is not valid text in the code
// page survives the round trip.
std::string EncodeFullPath(const std::string& path) {
    std::string out;
    for (size_t i = 0; i < path.size();) {
        const size_t len = CharLength(path, i);
        const char c = path[i];
        if (len == 1 && c == PathDelim)
            out += "$e";
        else if (len == 1 && c == ':')
            out += "$c";
        else if (len == 1 && c == '$')
            out += "$$";
        else
            out.append(path, i, len);
        i += len;
    }
    return out;
}

std::string DecodeFullPath(const std::string& segment) {
    std::string out;
    for (size_t i = 0; i < segment.size();) {
        const size_t len = CharLength(segment, i);
        if (len == 1 && segment[i] == '$') {
            i += 1;
            if (i >= segment.size())
                break;
            const size_t nextLen = CharLength(segment, i);
            if (nextLen == 1) {
                switch (segment[i]) {
                case 'e':
                    out += PathDelim;
                    break;
                case 'c':
                    out += ':';
                    break;
                case '$':
                    out += '$';
                    break;
                default:
                    break; // an unknown escape is dropped with its '$'
                }
            }
            i += nextLen;
        } else {
            out.append(segment, i, len);
            i += len;
        }
    }
    return out;
}

namespace {

bool IsPlainHostLabel(const std::string& text) {
    constexpr size_t MaxLabel = 63;
    if (text.empty() || text.size() > MaxLabel || text.front() == '-' || text.back() == '-' ||
        text.find("--") != std::string::npos)
        return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

} // namespace

std::string SiteHostLabel(const std::string& archiveName) {
    // Room left by ".localhost" in a host name of 253 characters.
    constexpr size_t MaxLabels = 253 - 10;
    constexpr size_t MaxLabel = 63;
    const std::string lower = AnsiLowerCase(archiveName);
    if (IsPlainHostLabel(lower))
        return lower;
    // "--" never occurs in a plain label, so the two kinds never meet.
    static const char digits[] = "0123456789abcdef";
    std::string label = "x--";
    size_t inLabel = label.size();
    for (unsigned char byte : lower) {
        for (char digit : {digits[byte >> 4], digits[byte & 15]}) {
            if (inLabel == MaxLabel) {
                label += '.';
                inLabel = 0;
            }
            label += digit;
            ++inLabel;
        }
    }
    return label.size() <= MaxLabels ? label : std::string();
}

void OpenUrl(const std::string& browserPath, const std::string& url) {
    if (!browserPath.empty())
        ShellOpen(browserPath, url);
    else
        ShellOpen(url, "");
}

namespace {

constexpr int ShellSuccess = 33;
constexpr int ShellSilentFailure = 1; // a result of 32 or less without a message
constexpr int ShellNoAssociation = 31;

// How long a start waits for the desktop's handler to answer. Without a
// usable browser it fails within a fraction of a second; one that is still
// running after this long has handed the URL on (or runs the browser itself,
// whose later exit says nothing about the start), so waiting longer would only
// hold the UI thread.
constexpr int HandlerAnswerMs = 2000;

// What the started side writes into the report pipe: one record, small
// enough to be written whole.
struct TStartReport {
    enum : int { ExecFailed, Exited } Kind;
    int Value; // exec's errno, or the wait status
};

void Report(int fd, const TStartReport& report) {
    (void)!write(fd, &report, sizeof report);
}

// In the started side: runs argv, and reports why when it cannot.
[[noreturn]] void Exec(const std::vector<char*>& args, bool searchPath, int reportFd) {
    // A name without a folder is looked up on PATH; a path is run as it is,
    // without execvp's fall-back of feeding a non-executable to sh.
    if (searchPath)
        execvp(args[0], args.data());
    else
        execv(args[0], args.data());
    Report(reportFd, {TStartReport::ExecFailed, errno});
    _exit(127);
}

int ExecErrorResult(int error) {
    switch (error) {
    case ENOENT:
        return 2;
    case ENOTDIR:
        return 3;
    case EACCES:
    case EPERM:
        return 5;
    case ENOMEM:
    case E2BIG:
        return 8;
    case ENOEXEC:
    case ELIBBAD:
        return 11;
    case EAGAIN:
        return 0;
    default:
        return ShellSilentFailure;
    }
}

// Starts argv detached (in a session of its own, not our child, so no zombie
// is left behind) with every descriptor above 2 closed, and gives its shell
// result: exec's failure mapped to the result table, or success once exec
// succeeded. With awaitExit the program's exit is awaited for
// HandlerAnswerMs: exiting non-zero in that time is ShellNoAssociation. The
// started side reports through a close-on-exec pipe; the process that waits
// for the program is an orphan, so it too leaves no zombie.
int SpawnDetached(const std::vector<std::string>& argv, bool awaitExit) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return 0;
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const bool searchPath = argv[0].find('/') == std::string::npos;

    const pid_t child = fork();
    if (child < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return 0;
    }
    if (child == 0) {
        close(pipeFds[0]);
        setsid();
        if (fork() != 0)
            _exit(0);
        // This side may outlive us while it waits: it must hold none of our
        // descriptors (a listening socket, the instance lock), only its pipe.
        const unsigned reportFd = unsigned(pipeFds[1]);
        if (reportFd > 3)
            close_range(3, reportFd - 1, 0);
        close_range(std::max(3U, reportFd + 1), ~0U, 0);
        const int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0) {
            dup2(devNull, 0);
            close(devNull);
        }
        if (!awaitExit)
            Exec(args, searchPath, pipeFds[1]);
        const pid_t program = fork();
        if (program == 0)
            Exec(args, searchPath, pipeFds[1]);
        if (program < 0) {
            Report(pipeFds[1], {TStartReport::ExecFailed, EAGAIN});
            _exit(1);
        }
        int status = 0;
        while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
        }
        Report(pipeFds[1], {TStartReport::Exited, status});
        _exit(0);
    }
    close(pipeFds[1]);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (awaitExit) {
        pollfd answer{pipeFds[0], POLLIN, 0};
        int ready;
        while ((ready = poll(&answer, 1, HandlerAnswerMs)) < 0 && errno == EINTR) {
        }
        if (ready == 0) { // still running: it has the URL
            close(pipeFds[0]);
            return ShellSuccess;
        }
    }
    TStartReport report{};
    ssize_t got;
    while ((got = read(pipeFds[0], &report, sizeof report)) < 0 && errno == EINTR) {
    }
    close(pipeFds[0]);
    if (got == 0 && !awaitExit) // the pipe closed on exec: the program runs
        return ShellSuccess;
    if (got != ssize_t(sizeof report))
        return ShellSilentFailure;
    if (report.Kind == TStartReport::ExecFailed)
        return ExecErrorResult(report.Value);
    const bool succeeded = WIFEXITED(report.Value) && WEXITSTATUS(report.Value) == 0;
    return succeeded ? ShellSuccess : ShellNoAssociation;
}

// The message of a result ExecErrorResult or SpawnDetached gives; empty for
// a silent failure.
std::string ShellOpenErrorMessage(int result) {
    switch (result) {
    case 0:
        return "メモリまたはリソースが不足しています。";
    case 2:
        return "指定されたファイルが見つかりませんでした。";
    case 3:
        return "指定されたパスが見つかりませんでした。";
    case 5:
        return "オペレーティングシステムが、指定されたファイルへのアクセスを拒否しました。";
    case 8:
        return "操作を完了するのに十分なメモリがありません。";
    case 11:
        return ".exe ファイルが無効です。Win32 の .exe ではないか、.exe "
               "イメージ内にエラーがあります。";
    case ShellNoAssociation:
        return "指定されたファイル拡張子に関連付けられたアプリケーションがありません。";
    default:
        return std::string();
    }
}

} // namespace

void ShellOpen(const std::string& file, const std::string& parameters) {
    int result;
    if (parameters.empty()) {
        // The desktop's handler tells by its exit status whether anything
        // could open the URL.
        result = SpawnDetached({"xdg-open", file}, true);
        if (result == 2) // no desktop handler installed
            result = ShellNoAssociation;
    } else {
        result = SpawnDetached({file, parameters}, false);
    }
    if (result > 32)
        return;
    const std::string message = ShellOpenErrorMessage(result);
    if (!message.empty())
        throw EFileSysError(message);
}

bool IsHtmlPage(const std::string& path) {
    const std::string ext = ExtractFileExt(path);
    return ext.size() >= 4 && AnsiCompareText(ext.substr(0, 4), ".htm") == 0;
}

bool ShellDelete(const std::string& path) {
    return DeleteTree(path);
}

TAHDllType ArchiverDllType(TArchiverType type) {
    const TArchiveFormat* format = FindArchiveFormat(type);
    return format ? format->DllType : TAHDllType::None;
}

bool DllAvailable(TArchiverType type) {
    const TAHDllType dllType = ArchiverDllType(type);
    if (dllType == TAHDllType::None)
        return false;
    TArcHelp help;
    help.SetAHDllType(dllType);
    return help.CanUseDll();
}

std::vector<std::string> OpenableExtensions() {
    std::vector<std::string> extensions;
    for (const TArchiveFormat& format : ArchiveFormats())
        if (format.Create && DllAvailable(format.Type))
            extensions.insert(extensions.end(), format.Extensions.begin(), format.Extensions.end());
    return extensions;
}

bool IsFolderEntry(const char (&attribute)[8], TArchiverType type) {
    const TArchiveFormat* format = FindArchiveFormat(type);
    return format && format->IsFolder && format->IsFolder(attribute);
}
