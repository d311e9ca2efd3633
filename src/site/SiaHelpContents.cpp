/*
 * Turns a help sitemap into a topic tree by walking its tags with a stack of the lists being
 * filled, and splits help-viewer links into the help file and the page inside it.
 */
#include "site/SiaHelpContents.h"

#include "platform/CodePage.h"
#include "site/SiaMarkup.h"

std::vector<THelpTopic> ParseHelpContents(const std::string& sitemap) {
    std::vector<THelpTopic> root;
    // The lists being filled, outermost first. Only the innermost grows, so
    // the pointers into its parents' topics stay valid.
    std::vector<std::vector<THelpTopic>*> lists{&root};
    bool inTopic = false;
    THelpTopic topic;
    for (const TMarkupTag& tag : ScanTags(sitemap)) {
        if (tag.Name == "ul") {
            // A list with no topic before it (the outermost one) adds no level.
            std::vector<THelpTopic>& current = *lists.back();
            // At the depth limit, or with no topic yet to own it, the same list is pushed again,
            // so the matching /ul still pops one entry while topics stay where they were going.
            const bool deeper = !current.empty() && lists.size() < MaxHelpContentsDepth;
            lists.push_back(deeper ? &current.back().Children : &current);
        } else if (tag.Name == "/ul") {
            // The root is never popped, so stray closing tags cannot empty the stack.
            if (lists.size() > 1)
                lists.pop_back();
        } else if (tag.Name == "object" && AnsiSameText(tag.Attribute("type"), "text/sitemap")) {
            inTopic = true;
            topic = THelpTopic{};
        } else if (tag.Name == "param" && inTopic) {
            const std::string name = tag.Attribute("name");
            // Only the first Name and first Local of a topic are kept; other params are ignored.
            if (AnsiSameText(name, "Name") && topic.Name.empty())
                topic.Name = tag.Attribute("value");
            else if (AnsiSameText(name, "Local") && topic.Local.empty())
                topic.Local = tag.Attribute("value");
        } else if (tag.Name == "/object" && inTopic) {
            inTopic = false;
            // A topic is added even with an empty name or page.
            lists.back()->push_back(std::move(topic));
        }
    }
    return root;
}

std::string HelpLinkTarget(const std::string& link, std::string& file) {
    file.clear();
    std::string target = link;
    for (const char* scheme : {"ms-its:", "mk:@msitstore:", "its:"}) {
        const size_t length = std::char_traits<char>::length(scheme);
        if (target.size() < length || !AnsiSameText(target.substr(0, length), scheme))
            continue;
        const size_t separator = target.find("::", length);
        if (separator == std::string::npos)
            return {};
        file = target.substr(length, separator - length);
        target = target.substr(separator + 2);
        break;
    }
    // E.g. "ms-its:x.chm::\a\b.htm#s" gives file "x.chm" and "a/b.htm#s"; file keeps its own
    // backslashes.
    target = AnsiReplaceChar(target, '\\', '/');
    target.erase(0, target.find_first_not_of('/'));
    return target;
}
