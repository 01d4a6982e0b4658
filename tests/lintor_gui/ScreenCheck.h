// A window's layout checked as the user sees it (no label or button narrower than its text, no
// two controls of one container on top of each other) and, with LINTOR_SCREENS_DIR set, saved
// there as a PNG (scripts/screens).
#pragma once

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <vector>

namespace gui_test {

// What is wrong with the window's layout, one line per fault.
inline std::vector<std::string> LayoutFaults(QWidget* window) {
    std::vector<std::string> faults;
    const auto name = [](const QWidget* w) {
        const QString text =
            qobject_cast<const QAbstractButton*>(w) ? static_cast<const QAbstractButton*>(w)->text()
            : qobject_cast<const QLabel*>(w)        ? static_cast<const QLabel*>(w)->text()
                                                    : QString();
        return (w->metaObject()->className() + (" '" + text + "' ") + w->objectName())
            .toStdString();
    };
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || w->window() != window)
            continue;
        const auto* label = qobject_cast<QLabel*>(w);
        const bool has_text =
            (label != nullptr && !label->wordWrap() && label->pixmap().isNull()) ||
            qobject_cast<QAbstractButton*>(w) != nullptr;
        if (has_text && w->width() < w->minimumSizeHint().width())
            faults.push_back("clipped: " + name(w) + " " + std::to_string(w->width()) + " < " +
                             std::to_string(w->minimumSizeHint().width()));
        // Siblings in one container must not overlap.
        for (QObject* o : w->parent()->children()) {
            auto* other = qobject_cast<QWidget*>(o);
            if (other == nullptr || other <= w || !other->isVisibleTo(window) ||
                other->isWindow() || w->isWindow())
                continue;
            if (w->geometry().intersects(other->geometry()))
                faults.push_back("overlap: " + name(w) + " and " + name(other));
        }
    }
    return faults;
}

// Checks the window and, when asked, saves its picture. The faults of windows made elsewhere are
// printed for their makers (strict = false) rather than failing this test.
inline void Check(QWidget* window, const std::string& file, bool strict = true) {
    QCoreApplication::processEvents();
    for (const std::string& fault : LayoutFaults(window)) {
        if (strict)
            ADD_FAILURE() << file << ": " << fault;
        else
            std::cout << "layout fault of " << file << ": " << fault << std::endl;
    }
    if (const char* dir = std::getenv("LINTOR_SCREENS_DIR")) {
        std::filesystem::create_directories(dir);
        const QString path = QString::fromStdString(std::string(dir) + "/" + file + ".png");
        EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
    }
}

} // namespace gui_test
