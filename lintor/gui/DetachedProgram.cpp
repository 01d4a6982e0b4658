// Detached programs, reaped by the event loop.
#include "lintor/gui/DetachedProgram.h"

#include "common/Process.h"

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <unistd.h>

namespace DetachedProgram {
namespace {

// Holds one started program until it has ended and been reaped, then goes.
class Reaper : public QObject {
public:
    explicit Reaper(ChildProcess child) : QObject(QCoreApplication::instance()), child_(child) {
        fd_ = child_.OpenEndNotifier();
        if (fd_ >= 0) {
            auto* notifier = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
            connect(notifier, &QSocketNotifier::activated, this, &Reaper::Check);
        } else {
            // Without process descriptors: a look once a second.
            auto* timer = new QTimer(this);
            connect(timer, &QTimer::timeout, this, &Reaper::Check);
            timer->start(1000);
        }
    }
    ~Reaper() override {
        if (fd_ >= 0)
            ::close(fd_);
        // Still running when the program ends: it runs on, and init reaps it.
        child_.Release();
    }
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;

private:
    void Check() {
        if (!child_.IsRunning())
            deleteLater();
    }

    ChildProcess child_;
    int fd_ = -1;
};

} // namespace

void Start(const std::vector<std::string>& argv) {
    ChildProcess child = SpawnProcess(argv, SpawnOptions{.detached = true});
    if (QCoreApplication::instance() != nullptr)
        new Reaper(child);
}

} // namespace DetachedProgram
