/*
 * Decides whether a manifest entry name stays below the install folder. CheckEntryName first
 * applies tests to the whole name. It then splits the name on either separator and tests each
 * component, returning the first problem it finds. DescribeEntryNameProblem turns that verdict
 * into text for log lines.
 */
#include "LauncherModule/Manifest/EntryName.h"

namespace {

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

}  // namespace

// The checks run in a fixed order, so a name with several faults gets the first one: "/.." is
// Absolute, not DotDotComponent.
EntryNameProblem CheckEntryName(std::u16string_view name) {
    if (name.empty()) return EntryNameProblem::Empty;
    if (name.find(u'\0') != std::u16string_view::npos) return EntryNameProblem::NulCharacter;
    if (IsSeparator(name.front())) return EntryNameProblem::Absolute;
    if (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == u':')
        return EntryNameProblem::DrivePrefix;

    std::size_t start = 0;
    while (true) {
        std::size_t end = start;
        while (end < name.size() && !IsSeparator(name[end])) ++end;
        const std::u16string_view component = name.substr(start, end - start);
        // A trailing separator, or two in a row, gives an empty component: for "a/", the second
        // pass has start = end = 2.
        if (component.empty()) return EntryNameProblem::EmptyComponent;
        if (component == u".") return EntryNameProblem::DotComponent;
        if (component == u"..") return EntryNameProblem::DotDotComponent;
        if (end == name.size()) break;
        start = end + 1;
    }
    return EntryNameProblem::Safe;
}

const char* DescribeEntryNameProblem(EntryNameProblem problem) {
    switch (problem) {
        case EntryNameProblem::Safe: return "safe";
        case EntryNameProblem::Empty: return "empty name";
        case EntryNameProblem::Absolute: return "absolute path";
        case EntryNameProblem::DrivePrefix: return "drive prefix";
        case EntryNameProblem::EmptyComponent: return "empty path component";
        case EntryNameProblem::DotComponent: return "\".\" component";
        case EntryNameProblem::DotDotComponent: return "\"..\" component";
        case EntryNameProblem::NulCharacter: return "NUL character";
    }
    return "unknown";
}
