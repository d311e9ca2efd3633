/*
 * Reads an extract command line back into a TExtractCommand. TokenizeCommandLine splits the line
 * into tokens, and ParseExtractCommand checks the verb against the syntax. It then matches each
 * leading '-' token with MatchSwitch and applies its effect. Last, it takes the archive, an
 * optional destination and the entries, expanding "@file" response files, from the remaining
 * tokens. Each per-library syntax function builds its TCommandSyntax once in a function-local
 * static and returns it by reference, so every call shares one table.
 */
#include "CommandLine.h"

#include <algorithm>
#include <fstream>

#include "platform/Paths.h"

// Tokens go into a cleared vector. On an unterminated quote, false is returned and the tokens read
// so far stay in it.
bool TokenizeCommandLine(const std::string& line, std::vector<TToken>& tokens) {
    tokens.clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() &&
               (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n'))
            ++i;
        if (i >= line.size())
            break;
        TToken token;
        // Only a leading quote sets the quoted flag. Quotes may also open mid-token: abc"d e"f is
        // one unquoted token, abcd ef.
        token.quoted = line[i] == '"';
        bool inQuotes = false;
        while (i < line.size() && (inQuotes || (line[i] != ' ' && line[i] != '\t' &&
                                                line[i] != '\r' && line[i] != '\n'))) {
            // A doubled quote becomes one literal quote only inside quotes, so "a ""b""" gives a
            // "b". Outside quotes, each quote just opens or closes a quoted stretch.
            if (line[i] == '"' && inQuotes && i + 1 < line.size() && line[i + 1] == '"') {
                token.text += '"';
                ++i;
            } else if (line[i] == '"') {
                inQuotes = !inQuotes;
            } else {
                token.text += line[i];
            }
            ++i;
        }
        if (inQuotes)
            return false;
        tokens.push_back(std::move(token));
    }
    return true;
}

namespace {

// False for empty text, so a Number switch written without digits, such as the LHA syntax's "-a"
// alone, matches no declaration and is refused.
bool AllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The switch declaration a token matches, with its value; null when none does.
const TSwitchSpec* MatchSwitch(const TCommandSyntax& syntax, const std::string& token,
                               std::string& value) {
    // The caller passes only tokens that start with '-' and are longer than one character, so body
    // is never empty.
    const std::string body = token.substr(1);
    // Exact forms first, so that a value switch never swallows a flag.
    for (const auto& spec : syntax.switches) {
        // Declarations are tried in order, each first as an exact name and then as name plus
        // digits. For the tar syntax, "-z" matches z exactly, and "-z9" matches it as a number
        // with value 9.
        if ((spec.arg == TSwitchArg::None || spec.arg == TSwitchArg::NextToken ||
             spec.arg == TSwitchArg::OptionalNumber) &&
            body == spec.name) {
            value.clear();
            return &spec;
        }
        if ((spec.arg == TSwitchArg::Number || spec.arg == TSwitchArg::OptionalNumber) &&
            body.compare(0, spec.name.size(), spec.name) == 0 &&
            AllDigits(body.substr(spec.name.size()))) {
            value = body.substr(spec.name.size());
            return &spec;
        }
    }
    // Value switches take the longest matching name, and a body equal to the name gives an empty
    // value. For the SevenZip syntax, "-oC:/out/" yields o with value C:/out/, while a plain "-o"
    // leaves the destination empty, which means the current folder.
    const TSwitchSpec* best = nullptr;
    for (const auto& spec : syntax.switches)
        if (spec.arg == TSwitchArg::Value && body.compare(0, spec.name.size(), spec.name) == 0 &&
            (!best || spec.name.size() > best->name.size()))
            best = &spec;
    if (best)
        value = body.substr(best->name.size());
    return best;
}

// The names of a response file: one per line, each in double quotes.
bool ReadResponseFile(const std::string& path, std::vector<std::string>& names) {
    // Names are appended to the caller's vector, so entries collected earlier stay. Only a file
    // that cannot be opened fails; an empty file adds nothing.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        // getline already drops the '\n'; this loop also removes the '\r' that CRLF lines leave
        // behind.
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        // Quotes are stripped only when both ends have one. A line holding just "" becomes empty
        // and is skipped.
        if (line.size() >= 2 && line.front() == '"' && line.back() == '"')
            line = line.substr(1, line.size() - 2);
        if (!line.empty())
            names.push_back(line);
    }
    return true;
}

} // namespace

bool ParseExtractCommand(const std::string& line, const TCommandSyntax& syntax,
                         TExtractCommand& command, std::string& error) {
    // Reset first, so that a failed parse never leaves fields from an earlier command; existing
    // starts as Replace.
    command = TExtractCommand();
    std::vector<TToken> tokens;
    if (!TokenizeCommandLine(line, tokens)) {
        error = "unterminated quote in the command line";
        return false;
    }
    if (tokens.empty()) {
        error = "empty command line";
        return false;
    }
    const std::string& verb = tokens[0].text;
    bool keepFolders =
        std::find(syntax.verbs.begin(), syntax.verbs.end(), verb) != syntax.verbs.end();
    bool flatVerb =
        std::find(syntax.flatVerbs.begin(), syntax.flatVerbs.end(), verb) != syntax.flatVerbs.end();
    if (!keepFolders && !flatVerb) {
        error = "unsupported command: " + verb;
        return false;
    }
    // A verb listed in flatVerbs sets flat even if it is also in verbs. Later Flat or FlatWhenZero
    // switches can only turn flat on, never off.
    command.flat = flatVerb;

    std::vector<std::string> positional;
    for (size_t i = 1; i < tokens.size(); ++i) {
        const TToken& token = tokens[i];
        // Switches count only before the first positional token, so after the archive "-name" is
        // an entry name. A lone "-" is positional, and a quoted token is a switch only when the
        // syntax allows quoted switches.
        bool isSwitch = positional.empty() && token.text.size() > 1 && token.text[0] == '-' &&
                        (syntax.quotedSwitches || !token.quoted);
        if (!isSwitch) {
            positional.push_back(token.text);
            continue;
        }
        std::string value;
        const TSwitchSpec* spec = MatchSwitch(syntax, token.text, value);
        if (!spec) {
            error = "unsupported switch: " + token.text;
            return false;
        }
        // The next token becomes the value whatever it looks like, even one starting with '-'.
        // With tar's "-f -o", "-o" becomes the archive.
        if (spec->arg == TSwitchArg::NextToken) {
            if (i + 1 >= tokens.size()) {
                error = "switch without its value: " + token.text;
                return false;
            }
            value = tokens[++i].text;
        }
        // Effects apply in token order, so the last of conflicting switches wins: for the BGA
        // syntax, "-o -n" ends as Keep.
        switch (spec->effect) {
        case TSwitchEffect::Ignore:
            break;
        case TSwitchEffect::Flat:
            command.flat = true;
            break;
        case TSwitchEffect::FlatWhenZero:
            // Only the exact value "0" counts; "00" or "1" leave flat as it was.
            command.flat = value == "0" ? true : command.flat;
            break;
        case TSwitchEffect::Replace:
            command.existing = TExistingFile::Replace;
            break;
        case TSwitchEffect::Keep:
            command.existing = TExistingFile::Keep;
            break;
        case TSwitchEffect::Destination:
            command.destination = value;
            break;
        case TSwitchEffect::Archive:
            command.archive = value;
            break;
        case TSwitchEffect::Unsupported:
            error = "switch not supported: " + token.text;
            return false;
        }
    }

    size_t next = 0;
    // With archiveBySwitch, every positional token is an entry, and the archive must have come
    // from a switch such as tar's -f.
    if (!syntax.archiveBySwitch) {
        if (positional.empty()) {
            error = "no archive in the command line";
            return false;
        }
        command.archive = positional[next++];
    }
    // A destination must end in PathDelim to be told apart from an entry name; a token without it
    // stays an entry.
    if (syntax.destinationFollowsArchive && next < positional.size() && !positional[next].empty() &&
        positional[next].back() == PathDelim)
        command.destination = positional[next++];
    for (; next < positional.size(); ++next) {
        const std::string& item = positional[next];
        // An '@' item that names no existing file is kept as a literal entry name, so a name
        // beginning with '@' still works.
        if (item.size() > 1 && item[0] == '@' && FileExists(item.substr(1))) {
            if (!ReadResponseFile(item.substr(1), command.entries)) {
                error = "cannot read the response file " + item.substr(1);
                return false;
            }
        } else if (!item.empty()) {
            command.entries.push_back(item);
        }
    }
    // This also catches an archive given as an empty quoted token, and a tar line without -f.
    if (command.archive.empty()) {
        error = "no archive in the command line";
        return false;
    }
    return true;
}

namespace {

// Each name becomes a Number switch with no effect, so it is accepted only with its digits, as in
// "-a1".
std::vector<TSwitchSpec> NumberSwitches(std::initializer_list<const char*> names) {
    std::vector<TSwitchSpec> specs;
    for (const char* name : names)
        specs.push_back({name, TSwitchArg::Number, TSwitchEffect::Ignore});
    return specs;
}

} // namespace

const TCommandSyntax& LhaCommandSyntax() {
    static const TCommandSyntax syntax = [] {
        TCommandSyntax s;
        s.verbs = {"x"};
        s.flatVerbs = {"e"};
        // The number switches the LHA builder can write; none changes what
        // is extracted or where.
        s.switches = NumberSwitches(
            {"a",   "c",   "e",   "f",   "h",   "i",   "l",   "m",   "n",   "o",   "p",
             "r",   "s",   "t",   "u",   "x",   "y",   "z",   "jc",  "jd",  "je",  "jf",
             "jh",  "ji",  "jm",  "jn",  "jp",  "jr",  "jsb", "jsc", "jsd", "jse", "jsf",
             "jsl", "jso", "jss", "jst", "jsv", "jsz", "jw",  "jyc", "jyd", "jyk", "jyn",
             "jyo", "ga",  "gd",  "ge",  "gf",  "gj",  "gm",  "gn",  "go",  "gp",  "gs",
             "gu",  "gw",  "gya", "gyc", "gyo", "gyq", "gys", "gyx"});
        s.switches.push_back({"+", TSwitchArg::None, TSwitchEffect::Ignore});
        s.switches.push_back({"w", TSwitchArg::Value, TSwitchEffect::Ignore}); // work folder
        return s;
    }();
    return syntax;
}

const TCommandSyntax& ZipCommandSyntax() {
    static const TCommandSyntax syntax = [] {
        TCommandSyntax s;
        // The verb itself starts with '-'. "-i" is declared with its dash, so the line carries it
        // as "--i".
        s.verbs = {"-x"};
        s.switches = {{"o", TSwitchArg::None, TSwitchEffect::Replace},
                      {"-i", TSwitchArg::None, TSwitchEffect::Ignore},
                      {"j", TSwitchArg::None, TSwitchEffect::Flat}};
        // Only recorded here; ParseExtractCommand keeps the entries exactly as written.
        s.entriesAreWildcards = true;
        return s;
    }();
    return syntax;
}

const TCommandSyntax& CabCommandSyntax() {
    static const TCommandSyntax syntax = [] {
        TCommandSyntax s;
        s.verbs = {"-x"};
        // h is a Value switch, so "-h" followed by any folder text is accepted and ignored.
        s.switches = {{"o", TSwitchArg::None, TSwitchEffect::Replace},
                      {"i", TSwitchArg::None, TSwitchEffect::Ignore},
                      {"r", TSwitchArg::None, TSwitchEffect::Ignore},
                      {"h", TSwitchArg::Value, TSwitchEffect::Ignore}, // work folder
                      {"j", TSwitchArg::None, TSwitchEffect::Flat},
                      {"q", TSwitchArg::None, TSwitchEffect::Ignore}};
        return s;
    }();
    return syntax;
}

const TCommandSyntax& TarCommandSyntax() {
    static const TCommandSyntax syntax = [] {
        TCommandSyntax s;
        s.verbs = {"x"};
        s.switches = {
            {"AH", TSwitchArg::None, TSwitchEffect::Ignore},
            {"I", TSwitchArg::None, TSwitchEffect::Ignore},
            {"-display-dialog=", TSwitchArg::Number, TSwitchEffect::Ignore},
            {"g", TSwitchArg::None, TSwitchEffect::Ignore},
            {"-check-all-path=", TSwitchArg::Number, TSwitchEffect::Ignore},
            {"-use-directory=", TSwitchArg::Number, TSwitchEffect::FlatWhenZero},
            {"z", TSwitchArg::OptionalNumber, TSwitchEffect::Ignore}, // the filter is detected
            {"B", TSwitchArg::OptionalNumber, TSwitchEffect::Ignore},
            {"f", TSwitchArg::NextToken, TSwitchEffect::Archive},
            {"o", TSwitchArg::NextToken, TSwitchEffect::Destination}};
        // With quotedSwitches off, a quoted token starting with '-' is an entry, not a switch. The
        // archive comes only from -f and the destination only from -o.
        s.quotedSwitches = false;
        s.destinationFollowsArchive = false;
        s.archiveBySwitch = true;
        return s;
    }();
    return syntax;
}

const TCommandSyntax& RarCommandSyntax() {
    static const TCommandSyntax syntax = [] {
        TCommandSyntax s;
        s.verbs = {"-x"};
        s.flatVerbs = {"-e"};
        // No switch here sets Keep, so existing files are always replaced, the TExtractCommand
        // default.
        s.switches = {{"u", TSwitchArg::None, TSwitchEffect::Ignore},
                      {"y", TSwitchArg::None, TSwitchEffect::Ignore},
                      {"s", TSwitchArg::None, TSwitchEffect::Ignore}};
        return s;
    }();
    return syntax;
}

const TCommandSyntax& BgaCommandSyntax() {
    static const TCommandSyntax syntax = [] {
        TCommandSyntax s;
        s.verbs = {"x"};
        // "-j" comes with every request of the program (its x switch is unset),
        // so it cannot mean "drop folders" without losing every nested entry.
        s.switches = {{"a", TSwitchArg::None, TSwitchEffect::Ignore},
                      {"n", TSwitchArg::None, TSwitchEffect::Keep},
                      {"o", TSwitchArg::None, TSwitchEffect::Replace},
                      {"i", TSwitchArg::None, TSwitchEffect::Ignore},
                      {"r", TSwitchArg::None, TSwitchEffect::Ignore},
                      {"j", TSwitchArg::None, TSwitchEffect::Ignore},
                      {"l", TSwitchArg::Number, TSwitchEffect::Ignore}};
        return s;
    }();
    return syntax;
}

const TCommandSyntax& SevenZipCommandSyntax() {
    static const TCommandSyntax syntax = [] {
        TCommandSyntax s;
        s.verbs = {"x"};
        s.flatVerbs = {"e"};
        // aou is matched but refused, so the whole command fails instead of extracting without
        // renaming. r- and r are both exact names, so neither takes the other's token.
        s.switches = {{"aoa", TSwitchArg::None, TSwitchEffect::Replace},
                      {"aos", TSwitchArg::None, TSwitchEffect::Keep},
                      {"aou", TSwitchArg::None, TSwitchEffect::Unsupported}, // renaming
                      {"ms=off", TSwitchArg::None, TSwitchEffect::Ignore},
                      {"hide", TSwitchArg::None, TSwitchEffect::Ignore},
                      {"r-", TSwitchArg::None, TSwitchEffect::Ignore},
                      {"r", TSwitchArg::None, TSwitchEffect::Ignore},
                      {"y", TSwitchArg::None, TSwitchEffect::Ignore},
                      {"w", TSwitchArg::Value, TSwitchEffect::Ignore},
                      {"x!", TSwitchArg::Value, TSwitchEffect::Unsupported}, // exclusions
                      {"o", TSwitchArg::Value, TSwitchEffect::Destination}};
        // The destination comes only from -o; a token ending in '/' after the archive is treated
        // as an entry.
        s.destinationFollowsArchive = false;
        return s;
    }();
    return syntax;
}

const TCommandSyntax& ChmCommandSyntax() {
    static const TCommandSyntax syntax = [] {
        TCommandSyntax s;
        s.verbs = {"x"};
        s.flatVerbs = {"e"};
        // Without either switch, existing files are replaced, the TExtractCommand default.
        s.switches = {{"n", TSwitchArg::None, TSwitchEffect::Keep},
                      {"o", TSwitchArg::None, TSwitchEffect::Replace}};
        return s;
    }();
    return syntax;
}
