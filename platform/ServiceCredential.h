// A credential that the service manager hands the program (systemd's LoadCredential=): a file
// named for it in the folder $CREDENTIALS_DIRECTORY.
#pragma once

#include <cstddef>
#include <string>

namespace ServiceCredential {

// The largest credential taken, in bytes: a password, not a file.
inline constexpr size_t kMaxBytes = 4096;

struct Credential {
    enum Status {
        Missing, // no credentials folder, no file of that name, or an empty file
        Taken,   // `value` holds it
        Refused, // something of that name is there but is not taken; `why` says why
    };
    Status status = Missing;
    std::string value;
    std::string why; // never holds the credential's content
};

// Reads the named credential: only a regular file (a link, a FIFO, a device or a folder of that
// name is refused), of at most kMaxBytes, one line; the line end after it is dropped.
Credential Read(const std::string& name);

} // namespace ServiceCredential
