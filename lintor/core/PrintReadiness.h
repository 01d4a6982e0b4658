// Whether a document downloaded now could be printed, asked before the auto-print loop downloads
// anything: the TE marks a document Downloaded as it serves it, so one that cannot be printed
// would be lost to the loop.
#pragma once

#include <string>

namespace PrintReadiness {

// Empty text when the printer of the settings takes jobs and the print handler and the PDF
// host's program can be started; else why not, in one sentence.
std::string Check();

} // namespace PrintReadiness
