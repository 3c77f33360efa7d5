// Manifest entry names come from the server and become paths below "Publish". A name that
// could leave that folder is refused by the reader and by the publisher alike.
#pragma once

#include <string>
#include <string_view>

// Why a name is refused; Safe when it is not.
enum class EntryNameProblem {
    Safe,
    Empty,           // no characters at all
    Absolute,        // starts with "/" or "\"
    DrivePrefix,     // "C:" and the like
    EmptyComponent,  // "a//b", "a/", "a\\b"
    DotComponent,    // a "." component
    DotDotComponent, // a ".." component
    NulCharacter,    // a U+0000 anywhere
};

// "/" and "\" both separate components.
EntryNameProblem CheckEntryName(std::u16string_view name);
inline bool IsSafeEntryName(std::u16string_view name) {
    return CheckEntryName(name) == EntryNameProblem::Safe;
}
// A short English phrase for log lines and the publisher's messages.
const char* DescribeEntryNameProblem(EntryNameProblem problem);
