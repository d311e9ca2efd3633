/*
 * Checks ApplicationTitle: it takes the path's file name, cuts it before its first dot and lowers
 * every character after the first. A dot in a folder name is ignored, a leading dot leaves
 * nothing, and a multibyte first character stays whole.
 */
#include "app/SiaTitle.h"

#include "platform/CodePage.h"

#include <gtest/gtest.h>

namespace {

TEST(ApplicationTitle, FileNameCutAtTheFirstDotRestLowered) {
    struct Case {
        const char* path;
        const char* title;
    } cases[] = {
        {"/usr/bin/VOLNIX.bin", "Volnix"},
        {"/opt/volnix", "volnix"},
        {"/a.b/ViewER.tar.gz", "Viewer"},
        {"/x/.hidden", ""},
        {"/x/\xC3\x89"
         "COLE",
         "\xC3\x89"
         "cole"}, // ÉCOLE: the É stays whole
    };
    for (const auto& c : cases)
        EXPECT_EQ(ApplicationTitle(c.path), c.title) << c.path;
}

} // namespace
