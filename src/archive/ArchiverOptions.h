// The switch values of one operation and the kinds its fields use. Nothing
// here raises.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

enum TPackFilter { pfArchiver, pfComponent };
enum TResFileUse { ruOnPack, ruOnUnpack, ruOnRemoveItem, ruOnUpdate };
using TResFileUsage = std::set<TResFileUse>;

// The names of an operation; empty names are dropped where they are used.
using TFileList = std::vector<std::string>;

// A string option that is not given holds this one-character text.
inline const std::string NulString(1, '\0');

// Switch values of an operation, named after the LHA switches: -1 (or
// NulString for the string switches) means "not given".
class TArchiverOptions {
public:
    TArchiverOptions() { Reset(); }
    void Assign(const TArchiverOptions& source) { *this = source; }
    // Back to the creation values, except IncludeExtraStreams and StreamSeparator.
    void Reset();

    int8_t a, c, e, f, h, i, l, m, n, o, p, r, s, t, u;
    std::string w;
    int8_t x, y, z;
    int8_t jc, jd, je, jf, jh, ji, jm, jn;
    std::string jo, job;
    int8_t jp, jr, jsb, jsc, jsd, jse, jsf, jsl, jso, jss, jst, jsv, jsz, jw;
    std::vector<std::string> jx;
    int8_t jyc, jyd, jyk, jyn, jyo;
    std::string jz;
    int8_t ga, gd, ge, gf, gj, gm, gn, go, gp;
    std::string gr;
    int8_t gs, gu, gw, gya, gyc;
    std::string gyd, gye;
    int8_t gyo, gyq, gys;
    std::string gyt, gyw;
    int8_t gyx;
    std::string UserOptions;
    std::string UserFileList;
    TPackFilter PackFilter;
    std::string ResFileName;
    TResFileUsage ResFileUsage;
    bool IncludeExtraStreams = true;
    std::string StreamSeparator = ";#";
};

// The switches an extraction of named entries into a folder sets, as a site
// archive extracts one entry: n as given (1: no dialog), c = 1 (overwrite),
// and jse = jso = 1, which the LHA command builder (LHA, ARJ) requires and no
// other format reads.
void SetEntryExtractionOptions(TArchiverOptions& options, int8_t n);
