// The command-line builder the formats share. Writing a response file that
// cannot be written raises EArchiver.
#pragma once

#include "archive/ArchiverOptions.h"

#include <functional>
#include <string>

// Builds one command line; every item is appended as a space and the item.
class TCmdOpt {
public:
    using TNameTransform = std::function<std::string(const std::string&)>;

    const std::string& CmdLine() const { return FCmdLine; }

    void Add(const std::string& token);
    // The value in double quotes, a quote inside it doubled.
    void AddQuoted(const std::string& switchName, const std::string& text);
    void AddPath(const std::string& switchName, const std::string& folder);
    void AddInt(const std::string& switchName, int value);
    void AddFlag(const std::string& switchName, bool on);
    void AddFile(const std::string& switchName, const std::string& fileName);
    int AddFiles(const std::string& switchName, const TFileList& files);
    // Writes the names to the response file (replacing it) and adds "@path".
    int AddResponseFile(const TFileList& files, const std::string& responseFile);

    bool QuoteAfterSwitch = false;
    TNameTransform NameTransform;

private:
    std::string FCmdLine;
};
