// Reading an OpenMetrics text file in tests, line by line, as strictly as the format asks: each
// family's HELP and TYPE before its samples, a counter's samples named NAME_total, label values
// quoted with their escapes, numbers as values, "# EOF" as the last line and nothing after it.
#pragma once

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace TestFiles {

// One sample line, parsed; `name` is the text before the first '{' or blank, kept as written.
struct MetricSample {
    std::string name;
    std::map<std::string, std::string> labels; // values unescaped
    double value = 0;
};

// Made by the first HELP or TYPE line that names it; `type` and `help` stay empty until their own
// line comes.
struct MetricFamily {
    std::string name, type, help;
    std::vector<MetricSample> samples;
};

struct MetricsText {
    std::vector<MetricFamily> families;
    std::vector<std::string> errors; // one line each; empty when the text is well formed

    // Returns the first family with that name; the pointer is into `families` and goes stale if
    // that vector grows.
    const MetricFamily* Family(const std::string& name) const {
        for (const MetricFamily& family : families)
            if (family.name == name)
                return &family;
        return nullptr;
    }
    // The one sample of a family, or nullptr.
    const MetricSample* Sample(const std::string& family) const {
        // Also nullptr when the family has zero or several samples.
        const MetricFamily* f = Family(family);
        return f != nullptr && f->samples.size() == 1 ? &f->samples[0] : nullptr;
    }
};

// Never stops at the first fault: every problem is added to `errors` and parsing goes on with the
// next line.
inline MetricsText ParseMetrics(const std::string& text) {
    MetricsText parsed;
    const auto error = [&parsed](size_t line, const std::string& what) {
        parsed.errors.push_back("line " + std::to_string(line) + ": " + what);
    };
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            error(lines.size(), "no line end");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.empty() || lines.back() != "# EOF")
        error(lines.size(), "the last line is not # EOF");
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const size_t n = i + 1;
        // An early # EOF is reported, but the lines after it are still parsed.
        if (line == "# EOF") {
            if (n != lines.size())
                error(n, "# EOF before the end");
            continue;
        }
        // Both prefixes are seven characters, so substr(7) starts at the name, and line[2] ('H' or
        // 'T') tells them apart below.
        if (line.starts_with("# HELP ") || line.starts_with("# TYPE ")) {
            const std::string rest = line.substr(7);
            const size_t blank = rest.find(' ');
            if (blank == std::string::npos) {
                error(n, "no text after the name");
                continue;
            }
            const std::string name = rest.substr(0, blank);
            // A new family starts only when the name differs from the latest one, so "# HELP x"
            // then "# TYPE x" share one family. A name seen earlier is reported yet pushed again,
            // and Family still finds the first.
            if (parsed.families.empty() || parsed.families.back().name != name) {
                if (parsed.Family(name) != nullptr)
                    error(n, "the family " + name + " again");
                // The previous family's TYPE is checked only when another family starts, so a
                // missing TYPE on the last family is not reported.
                if (!parsed.families.empty() && parsed.families.back().type.empty())
                    error(n, "the family " + parsed.families.back().name + " has no TYPE");
                parsed.families.push_back({name, "", "", {}});
            }
            MetricFamily& family = parsed.families.back();
            if (!family.samples.empty())
                error(n, "HELP or TYPE after the samples");
            (line[2] == 'H' ? family.help : family.type) = rest.substr(blank + 1);
            continue;
        }
        if (line.starts_with("#") || line.empty()) {
            error(n, "a line that is no sample, HELP, TYPE or # EOF");
            continue;
        }
        // NAME{label="value",...} VALUE
        MetricSample sample;
        // With neither '{' nor blank, `at` is npos and the line is reported as having no value.
        size_t at = line.find_first_of("{ ");
        sample.name = line.substr(0, at);
        if (at != std::string::npos && line[at] == '{') {
            ++at;
            // Reads key="value" pairs up to '}'; a comma between pairs is skipped when present.
            while (at < line.size() && line[at] != '}') {
                const size_t equals = line.find("=\"", at);
                if (equals == std::string::npos) {
                    error(n, "a label without =\"");
                    break;
                }
                const std::string key = line.substr(at, equals - at);
                std::string value;
                size_t k = equals + 2;
                for (; k < line.size() && line[k] != '"'; ++k) {
                    // A backslash as the last character is kept as is, and the value then runs off
                    // the line unclosed.
                    if (line[k] == '\\' && k + 1 < line.size()) {
                        const char next = line[++k];
                        if (next == 'n')
                            value += '\n';
                        else if (next == '\\' || next == '"')
                            value += next;
                        else
                            error(n, std::string("the escape \\") + next);
                    } else {
                        value += line[k];
                    }
                }
                if (k >= line.size()) {
                    error(n, "an unclosed label value");
                    break;
                }
                sample.labels[key] = value;
                at = k + 1;
                if (at < line.size() && line[at] == ',')
                    ++at;
            }
            // Steps past the '}' onto the blank before the value.
            ++at;
        }
        if (at >= line.size() || line[at] != ' ') {
            error(n, "no value");
            continue;
        }
        // Everything after that blank is the value, so "x_total 3 17" fails: strtod stops at the
        // second blank.
        const std::string number = line.substr(at + 1);
        char* end = nullptr;
        // The value is stored even when malformed; strtod of "" gives 0.
        sample.value = std::strtod(number.c_str(), &end);
        if (number.empty() || *end != '\0')
            error(n, "the value '" + number + "' is no number");
        // Such a sample is reported and dropped.
        if (parsed.families.empty()) {
            error(n, "a sample before any family");
            continue;
        }
        MetricFamily& family = parsed.families.back();
        // For a family "jobs" of type counter the sample must be "jobs_total"; any other type
        // expects "jobs". A mismatched sample is still kept.
        const std::string expected = family.name + (family.type == "counter" ? "_total" : "");
        if (sample.name != expected)
            error(n, "the sample " + sample.name + " in the family " + family.name);
        family.samples.push_back(sample);
    }
    return parsed;
}

} // namespace TestFiles
