// The guarded yield of the document printer.
#include "common/MInfDisplay.h"
#include "lintor/core/MainMod.h"

#include <QCoreApplication>
#include <chrono>
#include <thread>

namespace MainMod {

namespace {
bool yielding = false;
}

void ProcessEvents() {
    // A yield called from inside a yield only shows a message and returns, so event handling never
    // nests. Every completed yield also sleeps 300 ms, with or without a Qt application.
    if (yielding) {
        MInfDisplay::CurrentDisplay().Show(
            {"Doevents re-entry", "", MInfDisplay::Icon::None, MInfDisplay::Buttons::Ok});
        return;
    }
    yielding = true;
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    yielding = false;
}

} // namespace MainMod
