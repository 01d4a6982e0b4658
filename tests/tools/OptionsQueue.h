// A test queue that describes print options, on the CUPS server of $CUPS_SERVER: a PostScript
// printer's PPD of the test's own (two-sided printing, A4 and Letter, two trays, grey or colour),
// printing to the recording printer of an existing queue, so CUPS lists sides-supported,
// media-supported, media-source-supported and print-color-mode-supported for it and its filters
// put the options into the bytes the printer gets. Also: a job's attributes read back from CUPS,
// and a PDF of several pages (a one-page document is never printed two-sided).
#pragma once

#include "tests/tools/RunProgram.h"
#include "tests/tools/SamplePdf.h"
#include "tests/tools/TestFiles.h"

#include <cups/cups.h>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace OptionsQueue {

inline const char* const kPpd = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "LINTOPTS.PPD"
*Manufacturer: "Lintor"
*Product: "(Lintor Options Printer)"
*ModelName: "Lintor Options Printer"
*ShortNickName: "Lintor Options Printer"
*NickName: "Lintor Options Printer"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42

*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]/ImagingBBox null>>setpagedevice"
*PageSize Letter/Letter: "<</PageSize[612 792]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageSize

*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: A4
*PageRegion A4/A4: "<</PageSize[595 842]/ImagingBBox null>>setpagedevice"
*PageRegion Letter/Letter: "<</PageSize[612 792]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageRegion

*DefaultImageableArea: A4
*ImageableArea A4/A4: "18 18 577 824"
*ImageableArea Letter/Letter: "18 18 594 774"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
*PaperDimension Letter/Letter: "612 792"

*OpenUI *Duplex/2-Sided Printing: PickOne
*OrderDependency: 20 AnySetup *Duplex
*DefaultDuplex: None
*Duplex None/Off: "<</Duplex false>>setpagedevice"
*Duplex DuplexNoTumble/Long Edge: "<</Duplex true/Tumble false>>setpagedevice"
*Duplex DuplexTumble/Short Edge: "<</Duplex true/Tumble true>>setpagedevice"
*CloseUI: *Duplex

*OpenUI *InputSlot/Media Source: PickOne
*OrderDependency: 30 AnySetup *InputSlot
*DefaultInputSlot: Tray1
*InputSlot Tray1/Tray 1: "<</MediaPosition 1>>setpagedevice"
*InputSlot Tray2/Tray 2: "<</MediaPosition 2>>setpagedevice"
*CloseUI: *InputSlot

*OpenUI *ColorModel/Color Mode: PickOne
*OrderDependency: 40 AnySetup *ColorModel
*DefaultColorModel: RGB
*ColorModel Gray/Grayscale: "<</ProcessColorModel /DeviceGray>>setpagedevice"
*ColorModel RGB/Color: "<</ProcessColorModel /DeviceRGB>>setpagedevice"
*CloseUI: *ColorModel

*DefaultFont: Courier
*Font Courier: Standard "(002.004S)" Standard ROM
)PPD";

// The device URI of an existing queue ("socket://127.0.0.1:PORT"); empty when CUPS has none.
inline std::string DeviceUri(const std::string& queue) {
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.c_str(), nullptr);
    if (!dest)
        return std::string();
    const char* uri = cupsGetOption("device-uri", dest->num_options, dest->options);
    std::string out = uri ? uri : "";
    cupsFreeDests(1, dest);
    return out;
}

// The queue, made on construction (enabled, accepting) and removed on destruction. Its name
// carries the process id, so test programs that run at once each have their own.
class Queue {
public:
    // Prints to the same device as `like` (a queue of the test services).
    Queue(const std::string& name, const std::string& like)
        : name_(name + "-" + std::to_string(::getpid())) {
        const std::string uri = DeviceUri(like);
        if (uri.empty()) {
            error_ = "no queue '" + like + "' to print like";
            return;
        }
        const std::string ppd = dir_.File("options.ppd");
        std::ofstream(ppd) << kPpd;
        const TestFiles::ProgramRun run = TestFiles::RunProgram(
            {"lpadmin", "-p", name_, "-E", "-v", uri, "-P", ppd}, dir_.File("lpadmin.err"));
        if (!run.ended || run.exit_code != 0)
            error_ = "lpadmin: " + run.err;
        else
            made_ = true;
    }
    ~Queue() {
        if (made_)
            TestFiles::RunProgram({"lpadmin", "-x", name_}, dir_.File("lpadmin-x.err"));
    }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    bool Made() const { return made_; }
    const std::string& Error() const { return error_; }
    const std::string& Name() const { return name_; }

private:
    TestFiles::TempDir dir_;
    std::string name_;
    std::string error_;
    bool made_ = false;
};

// The job's attributes as CUPS gives them (IPP Get-Job-Attributes), each as ippAttributeString
// writes it ("two-sided-long-edge", "{media-source=tray-2}", "1-2"); empty when CUPS does not
// know the job.
inline std::map<std::string, std::string> JobAttributes(int job) {
    std::map<std::string, std::string> out;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::string uri = "ipp://localhost/jobs/" + std::to_string(job);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "all");
    ipp_t* answer = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/jobs/");
    for (ipp_attribute_t* attr = ippFirstAttribute(answer); attr; attr = ippNextAttribute(answer)) {
        if (!ippGetName(attr) || ippGetGroupTag(attr) != IPP_TAG_JOB)
            continue;
        char text[2048];
        ippAttributeString(attr, text, sizeof text);
        out[ippGetName(attr)] = text;
    }
    ippDelete(answer);
    return out;
}

// A PDF of `pages` A4 pages, each with the marker and its number.
inline std::string MakePages(const std::string& marker, int pages) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    for (int page = 1; page <= pages; ++page) {
        const std::string content = "BT /F1 24 Tf 72 350 Td (" + SamplePdf::Escape(marker) +
                                    " page " + std::to_string(page) + ") Tj ET\n";
        const size_t page_object = objects.size() + 1;
        kids += std::to_string(page_object) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " +
                          std::to_string(page_object + 1) +
                          " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
                          content + "endstream");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    return SamplePdf::Assemble(objects);
}

} // namespace OptionsQueue
