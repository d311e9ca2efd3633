// Profile (ini) files with the rules of the Windows profile functions: every
// call reads or rewrites the file, section and key names match without regard
// to letter case, and everything else in the file is kept as it was (a UTF-8
// byte-order mark included).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

class EIniFileException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TIniFile {
public:
    explicit TIniFile(std::string fileName) : FFileName(std::move(fileName)) {}

    const std::string& FileName() const { return FFileName; }

    // At most MaxValueLength bytes of the value, without the blanks around it
    // and without one pair of enclosing quotes; def when the file, section or
    // key is missing.
    std::string ReadString(const std::string& section, const std::string& ident,
                           const std::string& def) const;
    // A value longer than two characters that starts with "0x" or "0X" is
    // hexadecimal, as is one with a leading '$'; otherwise decimal. def when
    // the key is missing or its value is no number.
    int32_t ReadInteger(const std::string& section, const std::string& ident, int32_t def) const;
    // Any number other than 0 is true.
    bool ReadBool(const std::string& section, const std::string& ident, bool def) const;

    // Each write updates the file at once and throws EIniFileException
    // "<file> に書き込めません" when the file cannot be written.
    void WriteString(const std::string& section, const std::string& ident,
                     const std::string& value);
    void WriteInteger(const std::string& section, const std::string& ident, int32_t value);
    void WriteBool(const std::string& section, const std::string& ident, bool value);

    static constexpr size_t MaxValueLength = 2047;
    // A larger file, or anything but a regular file, reads as missing and is
    // never rewritten.
    static constexpr size_t MaxFileSize = 1 << 20;

private:
    std::string FFileName;
};

// A profile integer: optional sign, then decimal digits or '$' and hexadecimal
// digits ("0x"/"0X" stand for '$' when digits follow). Hexadecimal values wrap
// into the signed range; none for anything else or on overflow.
std::optional<int32_t> ParseProfileInteger(const std::string& text);

// The settings file of a program: its path with the extension ".ini" when
// the program runs from a folder its user owns (a build or a portable copy);
// otherwise, root's runs included, the file of that name in configHome, so an
// installed program never writes beside itself. Beside the program when
// configHome is empty.
std::string ProfileFileName(const std::string& programPath, const std::string& configHome);
// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config; empty
// without either.
std::string ConfigHome();
// The settings file of the running user, its folder made when missing.
std::string ProfileFileName(const std::string& programPath);
