/*
 * Puts an options record back to its not-given state, and sets the few switches that an extraction
 * of named entries needs.
 */
#include "archive/ArchiverOptions.h"

void TArchiverOptions::Reset() {
    // Each listed numeric switch becomes -1, which AddInt leaves out. The list names every int8_t
    // field, so no switch keeps an old value after Reset.
    for (int8_t* v : {&a,  &c,   &e,   &f,   &h,   &i,   &l,   &m,   &n,   &o,   &p,   &r,   &s,
                      &t,  &u,   &x,   &y,   &z,   &jc,  &jd,  &je,  &jf,  &jh,  &ji,  &jm,  &jn,
                      &jp, &jr,  &jsb, &jsc, &jsd, &jse, &jsf, &jsl, &jso, &jss, &jst, &jsv, &jsz,
                      &jw, &jyc, &jyd, &jyk, &jyn, &jyo, &ga,  &gd,  &ge,  &gf,  &gj,  &gm,  &gn,
                      &go, &gp,  &gs,  &gu,  &gw,  &gya, &gyc, &gyo, &gyq, &gys, &gyx})
        *v = -1;
    // Unset strings take NulString rather than empty, because AddQuoted skips only NulString and
    // would still write an empty value.
    for (std::string* v : {&w, &jo, &job, &jz, &gr, &gyd, &gye, &gyt, &gyw})
        *v = NulString;
    jx.clear();
    UserOptions.clear();
    UserFileList.clear();
    ResFileName.clear();
    PackFilter = pfComponent;
    ResFileUsage = {ruOnPack, ruOnUnpack, ruOnRemoveItem};
}

void SetEntryExtractionOptions(TArchiverOptions& options, int8_t n) {
    options.n = n;
    options.c = 1;
    options.jse = 1;
    options.jso = 1;
}
