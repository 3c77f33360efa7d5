// Putting a run's entries in place all at once. Every entry of a run is first written to a
// staging folder in the launcher folder ("Publish.~PID-N.staging", one file per entry, named
// by its index); only when the whole run has succeeded are they moved under "Publish" in one
// short commit step. A journal ("Publish.commit") written before the first move names the
// staging folder and the entries, so that a commit cut short by a crash is completed (or,
// when that fails, undone) at the next run's start. The replaced files wait in the staging
// folder ("<index>.old") until the commit is over, so a commit that fails half-way is undone.
//
// Nothing here writes through a symbolic link: folders under "Publish" are walked from the
// launcher folder with O_NOFOLLOW, a symlinked folder fails the step (ELOOP), and a link at
// an entry's own name is replaced, never written through.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "LauncherModule/Task/WriteFault.h"

// The journal's name in the launcher folder.
inline constexpr char kCommitJournalName[] = "Publish.commit";

struct StagedEntry {
    std::size_t index = 0;  // the staged file's name in the staging folder
    std::u16string name;    // the entry's name below "Publish" (either separator)
};

struct CommitOutcome {
    bool placed = false;  // every entry is in place
    int osError = 0;      // the error that failed the commit
    std::string detail;   // what failed, for the run's report
};

class InstallStaging {
public:
    // `launcherFolder` is absolute; the staging folder is made on the first SlotPath.
    InstallStaging(const std::u16string& launcherFolder, WriteFault fault);
    ~InstallStaging();  // removes the staging folder unless Commit placed everything
    InstallStaging(const InstallStaging&) = delete;
    InstallStaging& operator=(const InstallStaging&) = delete;

    // Where entry `index` is written before the commit; empty (errno set) when the staging
    // folder cannot be made. Safe to call from several threads.
    std::u16string SlotPath(std::size_t index);
    bool Used() const;
    // Moves the staged entries under "Publish", in order; on failure every entry is back
    // as it was before (and the staging folder removed), or, when even that fails, the
    // journal stays for the next run to finish.
    CommitOutcome Commit(const std::vector<StagedEntry>& entries);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Run at the start of a run that writes: finishes (or undoes) a commit a crashed process
// left, and removes what killed processes left behind: staging folders no journal covers,
// and "*.~PID-N.tmp" files of processes that no longer run, in the launcher folder and
// anywhere under "Publish".
void RecoverInstall(const std::u16string& launcherFolder);

// 0 when no folder on the entry's path under "Publish" is a symbolic link (missing folders
// are fine); otherwise ELOOP, or the error that stopped the walk.
int CheckPublishPath(const std::u16string& launcherFolder, std::u16string_view entryName);

// Writes `name` in the launcher folder through a temporary file renamed over it; a link at
// `name` is replaced, never followed. False with errno set on failure.
bool ReplaceLauncherFile(const std::u16string& launcherFolder, const std::string& name, const void* data,
                         std::size_t size);

// "name.~PID-N.tmp": the PID, or 0 when the name is not of that form.
long TemporaryFileOwner(std::string_view fileName);
