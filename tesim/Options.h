// te-sim's command line: the options, their checks and the help text.
#pragma once

#include "tesim/Faults.h"
#include "tesim/SampleSet.h"
#include "tesim/TeServer.h"

#include <string>
#include <vector>

namespace tesim {

struct Options {
    bool help = false;
    bool version = false;
    std::string generate_dir; // --generate: write a sample set there and end
    SampleOptions sample;
    std::string manifest; // from --docs DIR or --manifest FILE; empty: a sample set
    std::string accounts; // empty: accounts.tsv beside the manifest
    std::string url_file;
    double session_idle_seconds = 900;
    bool one_session = false;
    ServerSettings server;
    std::vector<Fault> faults;
};

// Reads the arguments (argv[1] on); false with `error` set when they cannot be used.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error);

std::string HelpText();
std::string VersionText();

} // namespace tesim
