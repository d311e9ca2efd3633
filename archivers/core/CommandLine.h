// The extract command lines that the program's format wrappers write, read
// back: verb, switches, quoted archive, destination folder, entries and
// "@file" response files. Each library declares its syntax as data.
#pragma once

#include "SafeExtract.h"

#include <string>
#include <vector>

enum class TSwitchArg {
    None,           // exactly "-name"
    Number,         // "-name" and decimal digits
    OptionalNumber, // "-name", digits optional
    Value,          // "-name" and any text, as in "-wC:/work/"
    NextToken,      // "-name", the value is the next token
};

enum class TSwitchEffect {
    Ignore,       // accepted; means nothing here (dialogs, progress, checks)
    Flat,         // extract without the entries' folders
    FlatWhenZero, // a number switch whose value 0 means Flat
    Replace,      // overwrite existing files
    Keep,         // leave existing files alone
    Destination,  // the value is the destination folder
    Archive,      // the value is the archive
    Unsupported,  // known, but not carried out: the command is refused
};

struct TSwitchSpec {
    std::string name; // without the leading '-'
    TSwitchArg arg;
    TSwitchEffect effect;
};

struct TCommandSyntax {
    std::vector<std::string> verbs;     // extract keeping folders
    std::vector<std::string> flatVerbs; // extract without folders
    std::vector<TSwitchSpec> switches;
    // A quoted token before the archive may still be a switch ("-wfolder/");
    // off where the builder quotes only values after separate switches.
    bool quotedSwitches = true;
    // The token after the archive is the destination when it ends in '/'.
    bool destinationFollowsArchive = true;
    // The archive comes only with a switch ("-f"); every other token is an entry.
    bool archiveBySwitch = false;
    // Entries are patterns with sets, their '\' written as '/' (ZIP).
    bool entriesAreWildcards = false;
};

struct TExtractCommand {
    std::string archive;
    std::string destination;          // empty: the current folder
    std::vector<std::string> entries; // empty: every entry
    bool flat = false;
    TExistingFile existing = TExistingFile::Replace;
};

struct TToken {
    std::string text;
    bool quoted = false;
};

// Splits at blanks outside double quotes; quotes are removed, and "" inside
// quotes is one literal quote (a name may hold one). False for an
// unterminated quote.
bool TokenizeCommandLine(const std::string& line, std::vector<TToken>& tokens);

bool ParseExtractCommand(const std::string& line, const TCommandSyntax& syntax,
                         TExtractCommand& command, std::string& error);

// The syntax each library understands, matching what its wrapper writes.
const TCommandSyntax& LhaCommandSyntax(); // also ARJ
const TCommandSyntax& ZipCommandSyntax();
const TCommandSyntax& CabCommandSyntax();
const TCommandSyntax& TarCommandSyntax();
const TCommandSyntax& RarCommandSyntax();
const TCommandSyntax& BgaCommandSyntax();
const TCommandSyntax& SevenZipCommandSyntax();
const TCommandSyntax& ChmCommandSyntax();
