// One lintor per root folder, windowed or not: two auto-print loops on one root folder would print
// every document twice. The first holds an exclusive lock on lintor.lock in the root folder for as
// long as it runs (the system drops it when the process ends, however it ends) and writes its
// process id and start time into the file.
#pragma once

#include <string>

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock of the root folder; false, with a sentence saying who holds it (or why the
    // lock file cannot be used), when it cannot.
    bool Take(const std::string& root_dir, std::string& why);

    // The holder of the lock, when one runs: its process id and start time as written.
    struct Holder {
        bool running = false;
        std::string pid;
        std::string since;
    };
    static Holder Find(const std::string& root_dir);

    static std::string FileName(const std::string& root_dir);

private:
    int fd_ = -1;
};
