// The request body of a transfer job, read from its body file while it is sent.
#pragma once

#include "transfer/MyMInfHTTP.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The body file's lines joined with nothing between them: every CR and LF byte is left out, all
// other bytes are sent as they are. The file is read twice, once to count the body's bytes (the
// length goes out before the body) and once while sending, so memory stays the same whatever
// the file's size. Only a regular file is read.
class CBodyFile : public MyMInfHTTP::RequestBody {
public:
    // Opens the file and counts the body. Raises the platform's file error: 53 when there is no
    // regular file at the path (nothing, a folder, a FIFO, a device).
    explicit CBodyFile(const std::string& path);
    ~CBodyFile() override;
    CBodyFile(const CBodyFile&) = delete;
    CBodyFile& operator=(const CBodyFile&) = delete;

    uint64_t Size() const override { return size_; }
    // Raises 62 (input past end of file) when the file has become shorter than it was counted.
    size_t Read(char* data, size_t size) override;
    void Rewind() override;

private:
    // The next bytes of the file into the buffer; false at the file's end.
    bool Fill();

    int fd_ = -1;
    uint64_t size_ = 0;
    uint64_t given_ = 0; // body bytes handed out since the start
    std::vector<char> buffer_;
    size_t pos_ = 0;
    size_t end_ = 0;
};
