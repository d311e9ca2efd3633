// A request's Range header: one byte range (first-last, first- or -suffix),
// parsed on its own and resolved against the file's size in one place.
// Several ranges, other units and malformed text are answered with the whole
// file, as if no header had been sent.
#pragma once

#include <cstdint>
#include <string>

class TByteRange {
public:
    enum class TKind {
        None,          // no header: the whole file
        Invalid,       // a header that is not one byte range: the whole file
        Satisfiable,   // First..Last (inclusive), within the file
        Unsatisfiable, // a valid range that lies wholly beyond the file: 416
    };

    // The header's value; an absent header is the empty text.
    static TByteRange Parse(const std::string& header);
    // The range made concrete for a file of this size. Only None and Invalid
    // stay as they are; a parsed range becomes Satisfiable or Unsatisfiable.
    TByteRange Resolve(uint64_t size) const;

    TKind Kind() const { return FKind; }
    uint64_t First() const { return FFirst; }
    uint64_t Last() const { return FLast; }
    uint64_t Length() const { return FLast - FFirst + 1; }

private:
    enum class TForm { FromTo, From, Suffix };
    TKind FKind = TKind::None;
    TForm FForm = TForm::FromTo;
    bool FParsed = false; // Parse has found one range still to be resolved
    uint64_t FFirst = 0, FLast = 0;
};
