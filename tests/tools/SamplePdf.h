// A small valid one-page PDF made at test time: a blue square and a line of text on an A4
// page. The marker text goes into the page's content, so every test can make a document of
// its own and recognise its bytes at the recording printer.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace SamplePdf {

inline std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// A PDF file of the given objects, numbered from 1 in order (the first is the catalog), with
// their cross-reference table and trailer.
inline std::string Assemble(const std::vector<std::string>& objects) {
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// The sample with a page of the given size in points (an A4 page by default).
inline std::string MakeSized(const std::string& marker, int width_pt, int height_pt) {
    std::string content = "0 0 1 rg 72 400 300 300 re f\n"
                          "BT /F1 24 Tf 72 350 Td (" +
                          Escape(marker) + ") Tj ET\n";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width_pt) + " " +
            std::to_string(height_pt) +
            "] /Contents 4 0 R "
            "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    return Assemble(objects);
}

inline std::string Make(const std::string& marker = "Lintor sample") {
    return MakeSized(marker, 595, 842);
}

// Writes bytes to a file; false when it could not be written.
inline bool WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out.flush());
}

} // namespace SamplePdf
