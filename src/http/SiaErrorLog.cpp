/*
 * Appends error records to a log file under a process-wide lock. WriteErrorLog builds a
 * time/url/path/msg record with control characters escaped, opens the log on each call and appends
 * the record behind a separator line. When the append would pass maxBytes, ReplaceLog instead
 * rewrites the log from its newest whole records and the new one, through a renamed temporary
 * file. Every failure is raised as std::runtime_error carrying the file name and errno's text.
 */
#include "http/SiaErrorLog.h"

#include "platform/FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace {

constexpr const char* Separator = "---------------------------";
constexpr const char* LineEnd = "\r\n";

// Held over one append; no other lock is taken under it.
std::mutex g_logLock;

[[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string(what) + " " + ErrorLogFileName + ": " +
                             std::strerror(errno));
}

void WriteAll(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t count = write(fd, text.data() + done, text.size() - done);
        if (count < 0) {
            // A write cut short by a signal is retried, and a short write carries on from where it
            // stopped.
            if (errno == EINTR)
                continue;
            Fail("Cannot write");
        }
        done += static_cast<size_t>(count);
    }
}

std::string Field(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Control bytes become %XX so that a value cannot break a record's lines; bytes of 0x80
        // and above pass through. For example, a CR LF b becomes a%0D%0Ab.
        if (c < 0x20 || c == 0x7F) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string CurrentTime() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    return ErrorLogTime(local, static_cast<int>(milliseconds));
}

// The newest whole records of the log that fit in budget bytes; empty when
// none does (or the text holds no records of ours).
std::string NewestRecords(int fd, uint64_t size, size_t budget) {
    // For example, a 10000-byte log with a budget of 4700 reads bytes 5300..9999. The text up to
    // the first separator line, a possibly partial record, is then dropped.
    const uint64_t start = size > budget ? size - budget : 0;
    std::string tail(size - start, '\0');
    for (size_t done = 0; done < tail.size();) {
        const ssize_t count =
            pread(fd, tail.data() + done, tail.size() - done, off_t(start + done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            Fail("Cannot read");
        done += size_t(count);
    }
    if (start == 0)
        return tail;
    const std::string boundary = std::string(LineEnd) + Separator + LineEnd;
    const size_t at = tail.find(boundary);
    return at == std::string::npos ? std::string() : tail.substr(at + boundary.size());
}

// Replaces the log by its newest records and the new one, through a fresh
// file renamed over it, so a reader never sees half a log.
void ReplaceLog(int fd, uint64_t size, const std::string& record, size_t maxBytes) {
    // The kept part plus the new record take at most half of maxBytes, leaving room before the
    // next rewrite. A record of half maxBytes or more keeps nothing else.
    const size_t budget = maxBytes / 2 > record.size() ? maxBytes / 2 - record.size() : 0;
    std::string text = NewestRecords(fd, size, budget);
    if (!text.empty())
        text += std::string(Separator) + LineEnd;
    text += record;
    const std::string temporary = std::string(ErrorLogFileName) + ".new";
    // A leftover temporary would make O_EXCL fail, so it is removed first.
    unlink(temporary.c_str());
    TFileDescriptor fresh(
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fresh.Get() < 0)
        Fail("Cannot open");
    WriteAll(fresh.Get(), text);
    if (rename(temporary.c_str(), ErrorLogFileName) != 0)
        Fail("Cannot replace");
}

} // namespace

std::string ErrorLogTime(const std::tm& local, int milliseconds) {
    // At exactly midnight only the date is printed. When the result does not fit, strftime returns
    // zero and the text is empty.
    const bool midnight =
        local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0 && milliseconds == 0;
    char text[128];
    const size_t length = std::strftime(text, sizeof text, midnight ? "%x" : "%x %X", &local);
    return std::string(text, length);
}

void WriteErrorLog(const std::string& url, const std::string& path, const std::string& msg,
                   size_t maxBytes) {
    const std::string record = std::string("time=") + CurrentTime() + LineEnd +
                               "url=" + Field(url) + LineEnd + "path=" + Field(path) + LineEnd +
                               "msg=" + Field(msg) + LineEnd;

    const std::lock_guard lock(g_logLock);
    // The log is reopened on each call, so a log that ReplaceLog renamed into place is picked up
    // by the next write. O_NOFOLLOW refuses a symbolic link.
    TFileDescriptor log(
        open(ErrorLogFileName, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (log.Get() < 0)
        Fail("Cannot open");
    struct stat st;
    if (fstat(log.Get(), &st) != 0)
        Fail("Cannot read");
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        Fail("Not a file:");
    }
    const uint64_t size = uint64_t(st.st_size);
    std::string text = record;
    if (size > 0) {
        char last;
        if (pread(log.Get(), &last, 1, off_t(size - 1)) != 1)
            Fail("Cannot read");
        // A log whose last byte is not a newline gets a line end first, so the separator always
        // starts its own line.
        text = (last == '\n' ? "" : LineEnd) + std::string(Separator) + LineEnd + record;
        if (size + text.size() > maxBytes) {
            ReplaceLog(log.Get(), size, record, maxBytes);
            return;
        }
    }
    WriteAll(log.Get(), text);
}
