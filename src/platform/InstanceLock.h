// The single-instance lock: an exclusive flock on <runtime folder>/<name>.lock,
// held for as long as the object lives.
#pragma once

#include <string>

// $XDG_RUNTIME_DIR when it is a folder, else the temporary folder.
std::string RuntimeFolder();

class TInstanceLock {
public:
    explicit TInstanceLock(const std::string& name);
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // Another process holds the lock of that name. A lock file that cannot be
    // used (not ours, not openable) counts as no other instance.
    bool AnotherInstanceRuns() const { return FAnother; }
    // This object holds the lock: no other instance of that name runs, and
    // none will until it goes.
    bool Held() const { return FHandle >= 0; }

private:
    int FHandle = -1;
    bool FAnother = false;
};
