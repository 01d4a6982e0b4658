// The carrow program: reads one transfer job, POSTs its body and delivers the response as B.out,
// or writes the error into B.work.
#pragma once

#include "transfer/MyMInfHTTP.h"

#include <cstdint>
#include <string>

namespace MainMod {

// What one run keeps: the job path and the names derived from it, and the job's values.
struct Settings {
    std::string job_path;
    std::string work_path; // B + ".work"
    std::string job_dir;
    std::string name;
    std::string url;
    std::string method;
    std::string encoding;      // extra request header text
    std::string post_data;     // path of the body file
    MyMInfHTTP::Limits limits; // TimeLimit and MaxBytes; 0 (no limit) unless a positive number
    std::string proxy;         // the job's proxy; empty: the environment's proxy settings
};

Settings& Values();

// The whole program; returns the exit code (0 when B.out was delivered, the job was not a POST
// or --help/--version was asked for, 1 when an error was reported, 2 when even the work file
// could not be written).
int Main(int argc, char** argv);

// Derives B from the job path, then reads the job file. False (with the error recorded in the
// shared error object) when the job file is missing or unreadable.
bool GetInputSettings();

// Splits the client's "number|source|description" text; the description ends at its first "|".
void SplitErrorText(const std::string& text, int32_t& number, std::string& source,
                    std::string& description);

} // namespace MainMod
