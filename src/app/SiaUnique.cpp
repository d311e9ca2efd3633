/*
 * Keeps one instance per program file. A lock named after the file tells whether another instance
 * runs. If one does, this instance makes its parameters full paths and joins them into one quoted
 * text. It sends that text with a tag over a socket named after the lock. The first instance's
 * HandleHandOver splits the text back and opens each file. An empty text instead asks whether to
 * quit.
 */
#include "SiaUnique.h"

#include "SiaMainWindow.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"

namespace {

// Bytes 1 to 32, control characters and space, separate parameters; byte 0 is not one.
bool IsSeparator(unsigned char c) {
    return c >= 1 && c <= 32;
}

// Only single-byte characters are tested, so a byte inside a multibyte character never forces
// quotes: "a b" and a"b need them, "ab" does not.
bool NeedsQuotes(const std::string& param) {
    for (size_t i = 0; i < param.size(); i += CharLength(param, i)) {
        const unsigned char c = static_cast<unsigned char>(param[i]);
        if (CharLength(param, i) == 1 && (IsSeparator(c) || c == '"'))
            return true;
    }
    return false;
}

// Each quote is doubled inside the surrounding quotes: a"b becomes "a""b".
std::string Quoted(const std::string& param) {
    std::string out = "\"";
    for (size_t i = 0; i < param.size();) {
        const size_t len = CharLength(param, i);
        if (len == 1 && param[i] == '"')
            out += '"';
        out.append(param, i, len);
        i += len;
    }
    return out + "\"";
}

} // namespace

std::string InstanceLockName() {
    return ExtractFileName(ProgramPath());
}

// The first instance keeps the returned lock; a later one releases its lock, hands its parameters
// over, and gets nullptr.
std::unique_ptr<TInstanceLock> CheckInstance(const std::vector<std::string>& params) {
    auto lock = std::make_unique<TInstanceLock>(InstanceLockName());
    if (!lock->AnotherInstanceRuns())
        return lock;
    lock.reset();
    SendParamsToFirstInstance(params);
    return nullptr;
}

// Parameters are joined with a single space. None gives an empty text.
std::string BuildHandOverText(const std::vector<std::string>& params) {
    std::string text;
    for (size_t i = 0; i < params.size(); ++i) {
        if (i > 0)
            text += ' ';
        text += NeedsQuotes(params[i]) ? Quoted(params[i]) : params[i];
    }
    return text;
}

std::vector<std::string> SplitHandOverText(const std::string& text) {
    std::vector<std::string> params;
    size_t i = 0;
    auto byteAt = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    while (true) {
        while (i < text.size() && IsSeparator(byteAt(i)))
            ++i;
        if (i >= text.size())
            break;
        std::string param;
        // Inside quotes, "" yields one quote and a lone quote ends the parameter; an unclosed
        // quote runs to the end of the text.
        if (text[i] == '"') {
            ++i;
            while (i < text.size()) {
                const size_t len = CharLength(text, i);
                if (len == 1 && text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        param += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                param.append(text, i, len);
                i += len;
            }
        } else {
            // An unquoted parameter runs up to the next single-byte character at or below 32.
            while (i < text.size()) {
                const size_t len = CharLength(text, i);
                if (len == 1 && byteAt(i) <= 32)
                    break;
                param.append(text, i, len);
                i += len;
            }
        }
        params.push_back(param);
    }
    return params;
}

void SendParamsToFirstInstance(const std::vector<std::string>& params) {
    // The first instance runs in a folder of its own: a relative path would
    // name another file there, so each is made full here, where it was meant.
    std::vector<std::string> fullPaths;
    for (const auto& param : params)
        fullPaths.push_back(ExpandFileName(param));
    THandOverMessage message;
    message.dwData = HandOverTag;
    message.Data = BuildHandOverText(fullPaths);
    // The receiver cuts at the first NUL, so a start without parameters arrives as an empty text.
    message.Data += '\0';
    SendHandOverMessage(HandOverSocketPath(InstanceLockName()), message);
}

bool HandleHandOver(const THandOverMessage& message, TMainWindow& window) {
    // A message with another tag is left to the caller, which is told so by false.
    if (message.dwData != HandOverTag)
        return false;
    const std::string text = message.Data.substr(0, message.Data.find('\0'));
    // Empty text means the program was started again without files: the person is asked whether to
    // quit, and the window is shown otherwise.
    if (text.empty()) {
        if (window.MessageBox("終了しますか？", TMsgDlgType::mtConfirmation,
                              TMsgDlgButtons::mbOKCancel) == TModalResult::mrOk)
            window.Terminate();
        else // the person wants the program: its window is how to reach it
            window.Show();
        return true;
    }
    for (const auto& param : SplitHandOverText(text))
        window.OpenAndBrowse(param);
    return true;
}
