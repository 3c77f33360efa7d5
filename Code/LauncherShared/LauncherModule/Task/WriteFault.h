// A hook through which tests play a failing disk at a chosen write of the launcher task.
#pragma once

#include <functional>
#include <string_view>

enum class WriteStep {
    Stage,       // a chunk of an entry's staged file (name: the staged file's path)
    Journal,     // the commit's journal
    MakeFolder,  // a folder under "Publish" made by the commit (name: the entry's name)
    Place,       // an entry moved into place by the commit (name: the entry's name)
};

// Asked before the step; a non-zero errno fails the step as if the system had returned it.
using WriteFault = std::function<int(WriteStep step, std::string_view name)>;
