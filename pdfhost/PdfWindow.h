// The preview window: one PDF document, every page in a scrolling column, with zoom.
#pragma once

#include "MInfDisplay.h"

#include <QMainWindow>
#include <QString>

class QPdfDocument;
class QPdfView;
class QLabel;
class QAction;

class PdfWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit PdfWindow(QWidget* parent = nullptr);

    // Loads a document. A file that cannot be read or is not a PDF is reported through the
    // current display and gives false; the window then shows nothing.
    bool Open(const QString& path);

    QPdfView* View() const { return view_; }
    QPdfDocument* Document() const { return document_; }
    // The zoom factor the pages are drawn with, in the fitting modes too.
    qreal EffectiveZoom() const;

public slots:
    void ZoomIn();
    void ZoomOut();
    void FitWidth();
    void FitPage();
    void ActualSize();

private:
    void SetCustomZoom(qreal factor);
    void UpdatePageLabel();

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
