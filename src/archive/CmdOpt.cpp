/*
 * Appends switches and names to one command line, each item after a space, and can write the names
 * to a response file instead. Inner quotes are doubled, and NulString, negative integers and false
 * flags add nothing. Empty names are skipped and not counted. NameTransform, when set, is applied
 * to each name before it is written.
 */
#include "archive/CmdOpt.h"

#include "archive/ArchiverErrors.h"
#include "platform/Paths.h"

#include <fstream>

void TCmdOpt::Add(const std::string& token) {
    FCmdLine += ' ';
    FCmdLine += token;
}

void TCmdOpt::AddQuoted(const std::string& switchName, const std::string& text) {
    if (text == NulString)
        return;
    // A quote inside the quotes is written twice, so that it stays part of
    // the name ('"' is never a trail byte).
    std::string value;
    for (char c : text)
        value += c == '"' ? std::string("\"\"") : std::string(1, c);
    if (switchName.empty()) {
        Add('"' + value + '"');
        return;
    }
    // A name starting with a space loses that space and gets no dash. For example, AddQuoted("jo",
    // "a\"b") appends  "-joa""b"  when QuoteAfterSwitch is false, and  -jo "a""b"  when it is
    // true.
    std::string name = switchName[0] == ' ' ? switchName.substr(1) : '-' + switchName;
    if (QuoteAfterSwitch)
        Add(name + " \"" + value + '"');
    else
        Add('"' + name + value + '"');
}

void TCmdOpt::AddPath(const std::string& switchName, const std::string& folder) {
    if (folder.empty() || folder == NulString)
        return;
    // '/' is never a trail byte, so looking at the last byte is safe.
    AddQuoted(switchName, folder.back() == PathDelim ? folder : folder + PathDelim);
}

void TCmdOpt::AddInt(const std::string& switchName, int value) {
    // Only negative values are left out, so 0 is written: AddInt("c", 0) adds " -c0".
    if (value >= 0)
        Add('-' + switchName + std::to_string(value));
}

void TCmdOpt::AddFlag(const std::string& switchName, bool on) {
    if (on)
        Add('-' + switchName);
}

void TCmdOpt::AddFile(const std::string& switchName, const std::string& fileName) {
    AddQuoted(switchName, NameTransform ? NameTransform(fileName) : fileName);
}

int TCmdOpt::AddFiles(const std::string& switchName, const TFileList& files) {
    int count = 0;
    for (const std::string& name : files) {
        if (name.empty())
            continue;
        AddFile(switchName, name);
        ++count;
    }
    return count;
}

int TCmdOpt::AddResponseFile(const TFileList& files, const std::string& responseFile) {
    std::ofstream out(responseFile, std::ios::binary | std::ios::trunc);
    int count = 0;
    for (const std::string& name : files) {
        if (name.empty())
            continue;
        out << '"' << (NameTransform ? NameTransform(name) : name) << "\"\r\n";
        ++count;
    }
    out.close();
    // The stream is checked only after close, so a failure to open, write or flush ends in the
    // same EArchiver.
    if (!out)
        throw EArchiver("レスポンスファイル " + responseFile + " を作成できません。");
    AddQuoted("", '@' + responseFile);
    return count;
}
