#include "http/SiaErrorLog.h"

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

std::mutex g_logLock;

class TFile {
public:
    explicit TFile(int fd) : FFd(fd) {}
    ~TFile() {
        if (FFd >= 0)
            close(FFd);
    }
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;
    int Fd() const { return FFd; }

private:
    int FFd;
};

[[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string(what) + " " + ErrorLogFileName + ": " +
                             std::strerror(errno));
}

struct TLogShape {
    long long Lines = 0;
    bool EndsWithLineBreak = true;
};

TLogShape ReadShape(int fd) {
    TLogShape shape;
    char buffer[65536];
    ssize_t count;
    char last = '\n';
    bool empty = true;
    while ((count = read(fd, buffer, sizeof buffer)) != 0) {
        if (count < 0) {
            if (errno == EINTR)
                continue;
            Fail("Cannot read");
        }
        for (ssize_t i = 0; i < count; ++i)
            if (buffer[i] == '\n')
                ++shape.Lines;
        last = buffer[count - 1];
        empty = false;
    }
    shape.EndsWithLineBreak = last == '\n';
    if (!empty && !shape.EndsWithLineBreak)
        ++shape.Lines;
    return shape;
}

void WriteAll(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t count = write(fd, text.data() + done, text.size() - done);
        if (count < 0) {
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

} // namespace

std::string ErrorLogTime(const std::tm& local, int milliseconds) {
    const bool midnight =
        local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0 && milliseconds == 0;
    char text[128];
    const size_t length = std::strftime(text, sizeof text, midnight ? "%x" : "%x %X", &local);
    return std::string(text, length);
}

void WriteErrorLog(const std::string& url, const std::string& path, const std::string& msg,
                   long long maxLines) {
    const std::string record = std::string("time=") + CurrentTime() + LineEnd +
                               "url=" + Field(url) + LineEnd + "path=" + Field(path) + LineEnd +
                               "msg=" + Field(msg) + LineEnd;

    const std::lock_guard lock(g_logLock);
    TFile existing(open(ErrorLogFileName, O_RDONLY | O_CLOEXEC));
    if (existing.Fd() < 0 && errno != ENOENT)
        Fail("Cannot open");
    std::string text = record;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    if (existing.Fd() >= 0) {
        const TLogShape shape = ReadShape(existing.Fd());
        if (shape.Lines + 1 > maxLines) {
            flags |= O_TRUNC;
        } else {
            text =
                (shape.EndsWithLineBreak ? "" : LineEnd) + std::string(Separator) + LineEnd + text;
            flags |= O_APPEND;
        }
    }
    TFile log(open(ErrorLogFileName, flags, 0600));
    if (log.Fd() < 0)
        Fail("Cannot open");
    WriteAll(log.Fd(), text);
}
