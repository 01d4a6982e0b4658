// Sample documents for the simulator: a folder of real multi-page PDF files (drawn with Qt's
// PDF writer), their manifest with a mix of statuses, and an accounts file with one account.
#pragma once

#include "tesim/Manifest.h"

#include <string>
#include <vector>

namespace tesim {

struct SampleOptions {
    int count = 12;    // manifest entries
    int files = 0;     // distinct PDF files the entries share in turn; 0: one per entry
    unsigned seed = 1; // the same seed gives the same values (the dates follow the clock)
    Account account{"demo", "demo", "DEMO"}; // the account written to accounts.tsv
};

// The entries of a sample queue, each naming its file ("doc-00001.pdf", ...), oldest first.
std::vector<Document> SampleDocuments(const SampleOptions& options);

// Draws a PDF of `pages` pages showing the document's fields. Needs a QGuiApplication (see
// EnsureGuiApplication); throws std::runtime_error when the file cannot be written.
void WriteSamplePdf(const std::string& path, const Document& document, int pages);

// Makes sure a QGuiApplication exists, on the offscreen platform unless QT_QPA_PLATFORM says
// otherwise, so PDF files can be drawn without a display.
void EnsureGuiApplication();

// Writes the PDF files, "manifest.tsv" and "accounts.tsv" into the folder, which is made when
// missing and must otherwise be empty. Throws std::runtime_error on failure.
void GenerateSampleSet(const std::string& folder, const SampleOptions& options);

} // namespace tesim
