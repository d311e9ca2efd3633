// Sets the system code page for one scope of a test.
#pragma once

#include "platform/CodePage.h"

struct CodePageScope {
    explicit CodePageScope(TCodePage cp) : saved(SystemCodePage()) { SetSystemCodePage(cp); }
    ~CodePageScope() { SetSystemCodePage(saved); }
    TCodePage saved;
};
