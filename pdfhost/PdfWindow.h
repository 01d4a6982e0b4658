// The preview window: one PDF document, every page in a scrolling column, with zoom; it prints
// the document and closes on the keys a viewer closes on.
#pragma once

#include "common/MInfDisplay.h"

#include <QMainWindow>
#include <QSizeF>
#include <QString>
#include <string>
#include <vector>

class QPdfDocument;
class QPdfView;
class QLabel;
class QAction;

class PdfWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit PdfWindow(QWidget* parent = nullptr);

    // The most pixels one page is ever drawn with (its image at the zoom on the screen): 2^25,
    // 128 MiB as 32-bit colour. Fitting and zooming both keep every page within it, whatever
    // the page's size.
    static constexpr qreal kMaxPagePixels = 33554432.0;

    // Loads a document, named by the bytes of its path (the file system's names are bytes). A
    // file that cannot be read, is not a regular file or is not a PDF is reported through the
    // current display and gives false; the window then shows nothing.
    bool Open(const std::string& path);
    bool Open(const QString& path);
    // Shows the window as a document opened for viewing: maximised, in front, with the focus.
    void ShowForViewing();
    // The window's title: the document's (by default the file's name) and the program's name.
    void SetDocumentTitle(const QString& title);
    static constexpr const char* kProgramTitle = "Lintor PDF viewer";

    QPdfView* View() const { return view_; }
    QPdfDocument* Document() const { return document_; }
    // The zoom factor the pages are drawn with, in the fitting modes too.
    qreal EffectiveZoom() const;
    // The size, in device pixels, that a page is drawn with now.
    QSizeF DrawnPageSize(int page) const;

public slots:
    void ZoomIn();
    void ZoomOut();
    void FitWidth();
    void FitPage();
    void ActualSize();
    // Prints the file shown on the default printer, as the host prints for FilePrintTo; says
    // where it went in the status bar, or why it could not be printed in a message box.
    void Print();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Fit { None, Width, Page };

    void SetCustomZoom(qreal factor);
    void ApplyZoom();
    qreal PixelsPerPoint() const;
    void UpdatePageLabel();

    Fit fit_ = Fit::Width;
    // The file shown, by its bytes; empty when none is.
    std::string path_;
    // Each page's size in device pixels at 100%, and the largest zoom that keeps them all
    // within kMaxPagePixels.
    std::vector<QSizeF> page_pixels_;
    qreal max_zoom_ = 8.0;
    QPdfDocument* document_;
    QPdfView* view_;
    QLabel* page_label_;
    QLabel* zoom_label_;
};

// The display that shows the program's message boxes as real Qt message boxes.
class QtMessageDisplay : public MInfDisplay::Display {
public:
    int Show(const MInfDisplay::Box& box) override;
};
