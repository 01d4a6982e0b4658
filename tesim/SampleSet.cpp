// Sample documents for the simulator: values, PDF drawing and the folder they are written to.
#include "tesim/SampleSet.h"

#include "common/DateTime.h"

#include <QFont>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <sys/stat.h>

namespace tesim {

namespace {

// Type names that SampleDocuments joins after a line's domain, so an entry reads e.g. "Motor Cover
// Note"; every line of business draws from the same list.
const char* const kTypes[] = {"Policy Schedule",  "Cover Note",  "Certificate of Insurance",
                              "Renewal Notice",   "Endorsement", "Debit Note",
                              "Statement of Fact"};
// One line of business. The domain fills BusinessDomain and leads the DocumentType, the code goes
// into the SupplierRef ("POL/MOT/..."), and the product fills ProductId, so these fields of an
// entry always agree.
struct Line {
    const char* domain;
    const char* code;
    const char* product;
};
const Line kLines[] = {{"Motor", "MOT", "Private Car Comprehensive"},
                       {"Home", "HOM", "Buildings & Contents"},
                       {"Commercial", "COM", "Shop & Office Package"},
                       {"Travel", "TRV", "Annual Multi-Trip"},
                       {"Marine", "MAR", "Cargo Open Cover"}};
const char* const kSuppliers[] = {"SUP-ALBION-INSURANCE", "SUP-NORTHGATE-MUTUAL",
                                  "SUP-MERIDIAN-GENERAL", "SUP-HARBOUR-MARINE"};
const char* const kCurrencies[] = {"GBP", "EUR", "USD"};
const char* const kUsers[] = {"JSMITH", "AKHAN", "MBROWN", "LCHEN"};

// Draws a uniform index from 0 to N-1. N comes from the array's type, so only real arrays are
// accepted, and each call uses one draw of the shared generator.
template <typename T, size_t N> const T& Pick(std::mt19937& random, const T (&items)[N]) {
    return items[std::uniform_int_distribution<size_t>(0, N - 1)(random)];
}

// Gives n random decimal digits with leading zeros kept: with n=2 it can give "07", which keeps an
// amount's decimals two wide.
std::string Digits(std::mt19937& random, int n) {
    std::string text;
    for (int i = 0; i < n; ++i)
        text += static_cast<char>('0' + std::uniform_int_distribution<int>(0, 9)(random));
    return text;
}

// Gives n random upper-case hexadecimal digits, one draw each.
std::string Hex(std::mt19937& random, int n) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < n; ++i)
        text += kHex[std::uniform_int_distribution<int>(0, 15)(random)];
    return text;
}

// Pads to five digits, so 42 gives "doc-00042.pdf"; larger numbers just get longer.
std::string FileName(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "doc-%05d.pdf", number);
    return name;
}

// Accepts an existing empty folder or makes a new one with mode 0700. symlink_status does not
// follow links, so a link, even one to a folder, is refused as not a folder. mkdir makes one level
// only, so a missing parent fails with its errno text.
void PrepareFolder(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(folder, ec);
    if (fs::exists(status)) {
        if (!fs::is_directory(status))
            throw std::runtime_error(folder + ": not a folder");
        // An error while reading the folder (ec set) refuses it as well.
        if (!fs::is_empty(folder, ec) || ec)
            throw std::runtime_error(folder + ": the folder is not empty");
        return;
    }
    if (::mkdir(folder.c_str(), 0700) != 0)
        throw std::runtime_error(folder + ": cannot make the folder: " + std::strerror(errno));
}

} // namespace

std::vector<Document> SampleDocuments(const SampleOptions& options) {
    // Every value is drawn from this one generator in a fixed order, so adding or moving a draw
    // changes all later values for the same seed.
    std::mt19937 random(options.seed);
    // A negative count gives no entries.
    const int count = std::max(0, options.count);
    // Entries share files in turn: with count 12 and files 5, entries 1 to 12 name files
    // 1,2,3,4,5,1,2,3,4,5,1,2.
    const int files = options.files > 0 ? options.files : count;
    const DateTime now = DateTime::Now();

    // Queued over the last three weeks, oldest first.
    std::vector<int64_t> ages;
    // Ages run from 600 seconds to 21 days. Sorting in reverse puts the largest age first, so the
    // first entry is the oldest.
    for (int i = 0; i < count; ++i)
        ages.push_back(std::uniform_int_distribution<int64_t>(600, 21 * 86400)(random));
    std::sort(ages.rbegin(), ages.rend());

    std::vector<Document> documents;
    documents.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        Document doc;
        const Line& line = Pick(random, kLines);
        const DateTime queued = now.AddSeconds(-ages[static_cast<size_t>(i)]);
        // The first three show every status; the rest are mixed.
        static const char* const kFirst[] = {"R", "N", "D"};
        // Drawn for the first three entries too, so the draws stay in step. A roll of 0 to 3 gives
        // R, 4 to 6 gives N and 7 to 9 gives D, about 40, 30 and 30 percent.
        const int roll = std::uniform_int_distribution<int>(0, 9)(random);
        const char* status = i < 3 ? kFirst[i] : roll < 4 ? "R" : roll < 7 ? "N" : "D";

        doc.file = FileName(i % files + 1);
        // The number 100000+i keeps each reference unique within a set; the 32 hex digits add a
        // random tail.
        doc[kDocumentRef] = "TEQ/INT-00417/" + queued.Format("YYYY/MM/DD") + "/" +
                            std::to_string(100000 + i) + "-" + Hex(random, 32);
        doc[kDocumentType] = std::string(line.domain) + " " + Pick(random, kTypes);
        doc[kContentType] = "application/pdf";
        doc[kBusinessDomain] = line.domain;
        doc[kSupplierId] = Pick(random, kSuppliers);
        doc[kIntermediaryId] = "INT-00417-LONDON";
        doc[kProductId] = line.product;
        doc[kTransRef] = "TR-" + queued.Format("YYYY") + "-" + Digits(random, 10);
        doc[kTransCurrency] = Pick(random, kCurrencies);
        // The whole part runs from 25 to 4999, with two digits after the point, e.g. "312.07".
        doc[kTransAmt] = std::to_string(std::uniform_int_distribution<int>(25, 4999)(random)) +
                         "." + Digits(random, 2);
        doc[kSupplierRef] = std::string("POL/") + line.code + "/" + queued.Format("YYYY") + "/" +
                            Digits(random, 8) + "/01";
        doc[kIntermediaryRef] = "OUR/" + queued.Format("YYYY") + "/INT-00417/" + Digits(random, 5);
        doc[kClientId] = "CLI-" + Digits(random, 8);
        doc[kUserId] = Pick(random, kUsers);
        doc[kQueuedOn] = queued.ToTeText();
        // The download falls 60 to age-60 seconds after queuing. Since ages are at least 600, it
        // always lies in the past: an age of 600 gives 60 to 540 seconds after queuing.
        if (std::string(status) == "D") {
            const int64_t later = std::uniform_int_distribution<int64_t>(
                60, std::max<int64_t>(60, ages[static_cast<size_t>(i)] - 60))(random);
            doc[kDownloadedOn] = queued.AddSeconds(later).ToTeText();
        }
        doc[kStatus] = status;
        documents.push_back(std::move(doc));
    }
    return documents;
}

// Does nothing when any QGuiApplication already exists; an existing QT_QPA_PLATFORM is left as it
// is.
void EnsureGuiApplication() {
    if (QGuiApplication::instance() != nullptr)
        return;
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // These are static because Qt needs argc and argv to stay valid while the application lives.
    static int argc = 1;
    static char name[] = "te-sim";
    static char* argv[] = {name, nullptr};
    // Lives until the program ends: Qt keeps state that must not outlive the application.
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
}

// At 300 dots per inch, all coordinates below are in dots. Page 1 lists each field name and value,
// 70 dots apart; later pages carry a heading and 20 numbered condition lines. Every page has the
// coloured band with the document type and a footer 150 dots above the bottom. With pages at 0 or
// less nothing is drawn, but the file is still begun and ended.
void WriteSamplePdf(const std::string& path, const Document& document, int pages) {
    QPdfWriter writer(QString::fromStdString(path));
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(300);
    writer.setTitle(QString::fromStdString(document[kDocumentType] + " " + document[kSupplierRef]));
    writer.setCreator(QStringLiteral("te-sim"));
    QPainter painter;
    // begin fails when the file cannot be opened for writing.
    if (!painter.begin(&writer))
        throw std::runtime_error(path + ": cannot write the PDF file");

    const int width = writer.width();
    const int margin = 180;
    QFont title("Helvetica", 20, QFont::Bold);
    QFont text("Helvetica", 10);
    for (int page = 1; page <= pages; ++page) {
        if (page > 1)
            writer.newPage();
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x1f, 0x4e, 0x79));
        painter.drawRect(0, 0, width, 260);
        painter.setPen(Qt::white);
        painter.setFont(title);
        painter.drawText(margin, 180, QString::fromStdString(document[kDocumentType]));
        painter.setPen(Qt::black);
        painter.setFont(text);
        int y = 480;
        if (page == 1) {
            for (int f = 0; f < kFieldCount; ++f) {
                painter.drawText(margin, y, QString(kFieldNames[f]) + ":");
                painter.drawText(margin + 900, y, QString::fromStdString(document.fields[f]));
                y += 70;
            }
        } else {
            painter.drawText(margin, y,
                             QStringLiteral("Conditions, page %1 of policy %2")
                                 .arg(page)
                                 .arg(QString::fromStdString(document[kSupplierRef])));
            for (int k = 0; k < 20; ++k) {
                y += 70;
                painter.drawText(margin, y,
                                 QStringLiteral("%1.%2  The insurer will indemnify the insured "
                                                "against the events set out in the schedule.")
                                     .arg(page)
                                     .arg(k + 1));
            }
        }
        painter.drawText(margin, writer.height() - 150,
                         QStringLiteral("Page %1 of %2").arg(page).arg(pages));
    }
    // end reports whether the PDF was finished; a failure here still throws.
    if (!painter.end())
        throw std::runtime_error(path + ": cannot write the PDF file");
}

// Prepares the folder before drawing anything, so a non-empty or unmakeable folder fails before
// any file is written.
void GenerateSampleSet(const std::string& folder, const SampleOptions& options) {
    PrepareFolder(folder);
    EnsureGuiApplication();
    const std::vector<Document> documents = SampleDocuments(options);
    // Capped at count. With count 12 and files 5, five files are drawn from entries 0 to 4, with
    // 1,2,3,4,1 pages; the later entries name the same files.
    const int files = options.files > 0 ? std::min(options.files, options.count) : options.count;
    for (int f = 0; f < files; ++f) {
        // Each file shows the first entry that uses it; entries have 1 to 4 pages in turn.
        WriteSamplePdf(folder + "/" + documents[static_cast<size_t>(f)].file,
                       documents[static_cast<size_t>(f)], 1 + f % 4);
    }
    // Written only after all PDFs; the manifest lists every entry, including those that share a
    // file.
    WriteFileAtomic(folder + "/manifest.tsv", ManifestText(documents));
    WriteFileAtomic(folder + "/accounts.tsv", AccountsText({options.account}));
}

} // namespace tesim
